@echo off
rem Drop WAV files onto this file in Explorer: each one is cleaned into the
rem folder it came from, and the window stays open to show what happened.
setlocal
if "%~1"=="" (
  echo Drop one or more WAV files onto pcmtidy-drop.bat to clean them.
  pause
  exit /b 1
)
:next
if "%~1"=="" goto done
pushd "%~dp1"
"%~dp0pcmtidy.exe" ".\%~nx1"
popd
shift
goto next
:done
pause
