# pcmtidy-all.ps1 [-Copy] [-Recurse] SOURCE DEST: cleans every .wav file of
# SOURCE into DEST, as pcmtidy-all.cmd does (see there).
#   -Copy     copy a file that needs nothing done into DEST unchanged, as NAME.wav
#   -Recurse  the files in SOURCE's subfolders too, into the same subfolders of DEST
# Prints one line per file: "cleaned: NAME" or "skipped: NAME: MESSAGE", and
# the tool's report line after "cleaned:" when PCMTIDY_REPORT is 1. Uses the
# pcmtidy.exe beside this script when there is one, else the PATH's.
param([Parameter(Mandatory)][string]$Source, [Parameter(Mandatory)][string]$Dest,
      [switch]$Copy, [switch]$Recurse)
$tool = Join-Path $PSScriptRoot 'pcmtidy.exe'
if (-not (Test-Path -LiteralPath $tool)) { $tool = 'pcmtidy' }
$src = (Resolve-Path -LiteralPath $Source).Path.TrimEnd('\')
New-Item -ItemType Directory -Force -Path $Dest | Out-Null
$dst = (Resolve-Path -LiteralPath $Dest).Path.TrimEnd('\')
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
Get-ChildItem -LiteralPath $src -File -Recurse:$Recurse |
  Where-Object { $_.Extension -ieq '.wav' -and $_.Name -notlike '*.wav.wav' } |
  Sort-Object FullName |
  ForEach-Object {
    $name = $_.FullName.Substring($src.Length + 1)
    $folder = Join-Path $dst $_.DirectoryName.Substring($src.Length)
    New-Item -ItemType Directory -Force -Path $folder | Out-Null
    Push-Location -LiteralPath $folder
    try {
      $err = New-TemporaryFile
      $out = & $tool $_.FullName 2> $err.FullName
      $code = $LASTEXITCODE
      $message = (Get-Content -LiteralPath $err.FullName -TotalCount 1) -replace '^pcmtidy: ', ''
      Remove-Item -LiteralPath $err.FullName
      if ($code -eq 0) {
        "cleaned: $name"
        if ($env:PCMTIDY_REPORT -eq '1') { $out | Where-Object { $_ -like '  kept *' } }
      } else {
        "skipped: ${name}: $message"
        if ($Copy -and $message -like '*does not need to normalize and remove silence') {
          Copy-Item -LiteralPath $_.FullName -Destination (Join-Path $folder ($_.Name + '.wav'))
        }
      }
    } finally { Pop-Location }
  }
