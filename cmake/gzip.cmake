# cmake -DIN=file -DOUT=file.gz -P gzip.cmake: compresses as Debian wants it,
# at the highest level and without a name or time stamp, so the same input
# always gives the same bytes.
execute_process(COMMAND gzip -9n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip of ${IN} failed")
endif()
