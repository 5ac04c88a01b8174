@echo off
rem Drop WAV files onto this file in Explorer: each one is cleaned into the
rem folder it came from, and the window stays open to show what was done.
setlocal DisableDelayedExpansion
rem Taken before any shift: once the arguments move, %0 is no longer this file.
set "tool=%~dp0pcmtidy.exe"
set "PCMTIDY_REPORT=1"
if "%~1"=="" (
  echo Drop one or more WAV files onto pcmtidy-drop.bat to clean them.
  pause
  exit /b 1
)
:next
if "%~1"=="" goto done
pushd "%~dp1"
"%tool%" ".\%~nx1"
popd
shift /1
goto next
:done
pause
