@echo off
rem pcmtidy-all [/c] [/r] SOURCE DEST: cleans every .wav file of SOURCE into DEST.
rem   /c  copy a file that needs nothing done (loud, nothing to cut) into DEST
rem       unchanged, under the name its copy would have, so DEST is complete
rem   /r  the files in SOURCE's subfolders too, into the same subfolders of DEST
rem Prints one line per file: "cleaned: NAME" or "skipped: NAME: MESSAGE", and
rem the tool's report line after "cleaned:" when PCMTIDY_REPORT is 1. Uses the
rem pcmtidy.exe beside this script when there is one, else the PATH's.
rem
rem A file's name only ever reaches a command as a FOR variable, which cmd
rem substitutes after it has read the command's syntax: no character of a
rem name (% ^ & ! ( ) and the rest) can change what a command does. Delayed
rem expansion stays off, so that ! is an ordinary character.
setlocal DisableDelayedExpansion
rem Taken before any shift: once the arguments move, %0 is no longer this file.
set "tool=%~dp0pcmtidy.exe"
if not exist "%tool%" set "tool=pcmtidy"
set "copy="
set "recurse="
:options
if /i "%~1"=="/c" (set "copy=1" & shift /1 & goto options)
if /i "%~1"=="/r" (set "recurse=1" & shift /1 & goto options)
if "%~2"=="" (echo usage: pcmtidy-all [/c] [/r] SOURCE DEST& exit /b 2)
if not exist "%~1\" (echo pcmtidy-all: there is no folder %1& exit /b 1)
mkdir "%~2" 2> nul
if not exist "%~2\" (echo pcmtidy-all: cannot make the folder %2& exit /b 1)
set "dest=%~f2"
if not "%dest:~-1%"=="\" set "dest=%dest%\"
rem Each run's message and output go to files of this run alone, made afresh.
set "err=%TEMP%\pcmtidy-all-%RANDOM%%RANDOM%-err.txt"
set "out=%TEMP%\pcmtidy-all-%RANDOM%%RANDOM%-out.txt"
rem Names and messages reach the console as UTF-8, whatever its code page.
set "codepage="
for /f "tokens=2 delims=:." %%p in ('chcp') do set "codepage=%%p"
chcp 65001 > nul 2>&1
set "rel="
pushd "%~f1"
call :folder
popd
if exist "%err%" del "%err%"
if exist "%out%" del "%out%"
if defined codepage chcp %codepage: =% > nul 2>&1
exit /b 0

:: Cleans the .wav files of the current folder, which is "rel" (empty, or
:: ending in a backslash) under SOURCE, into the same folder under DEST;
:: then, with /r, each subfolder. "here" and "rel" are folder names: only
:: the file names come in as FOR variables. Earlier copies (NAME.wav.wav)
:: are left alone.
:folder
set "here=%cd%"
if not "%here:~-1%"=="\" set "here=%here%\"
if not exist "%dest%%rel%" mkdir "%dest%%rel%" 2> nul
for %%f in (*.wav) do (
  if /i "%%~xf"==".wav" (
    set "stem=%%~nf"
    call :earlier_copy
    if not defined earlier (
      pushd "%dest%%rel%"
      if exist "%err%" del "%err%"
      if exist "%out%" del "%out%"
      "%tool%" "%here%%%f" > "%out%" 2> "%err%"
      if errorlevel 1 (
        set "said="
        for /f "usebackq tokens=1,* delims= " %%a in ("%err%") do (
          if not defined said (
            set "said=1"
            < nul set /p "=skipped: %rel%%%f: %%b"
            echo.
          )
        )
        if not defined said (
          < nul set /p "=skipped: %rel%%%f: failed without a message"
          echo.
        )
        if defined copy (
          find "does not need to normalize and remove silence" < "%err%" > nul
          if not errorlevel 1 copy /y "%here%%%f" "%%f.wav" > nul
        )
      ) else (
        < nul set /p "=cleaned: %rel%%%f"
        echo.
        if "%PCMTIDY_REPORT%"=="1" find "  kept " < "%out%"
      )
      popd
    )
  )
)
if not defined recurse exit /b 0
for /d %%d in (*) do (
  pushd "%%d"
  setlocal
  set "rel=%rel%%%d\"
  call :folder
  endlocal
  popd
)
exit /b 0

:: Sets "earlier" when "stem" (a name without its .wav) ends in .wav too: the
:: name of an earlier copy. Only the last four characters are compared.
:earlier_copy
set "earlier="
if /i "%stem:~-4%"==".wav" set "earlier=1"
exit /b 0
