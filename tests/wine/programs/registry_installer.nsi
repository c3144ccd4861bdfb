; A silent 64-bit installer that installs APP_SOURCE as app.exe into the folder it is given
; with /D= and writes that folder under REG_ROOT\REG_KEY, as the family's installers do.
; Defines: OUTFILE, REG_ROOT (HKLM or HKCU), REG_KEY, APP_SOURCE; CHILD_SOURCE (optional): a
; program installed beside app.exe and run and waited for before the key is written, with the
; argument CHILD_ARGUMENT (an installer that starts a program of its own and is slow).
Unicode true
Target amd64-unicode
Name "VELK test installer"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent
; Where it goes without /D=: a folder that no test chooses.
InstallDir "$PROGRAMFILES64\VELK Default"

Section
  SetOutPath "$INSTDIR"
  File "/oname=app.exe" "${APP_SOURCE}"
!ifdef CHILD_SOURCE
  File "/oname=child.exe" "${CHILD_SOURCE}"
  ExecWait '"$INSTDIR\child.exe" "${CHILD_ARGUMENT}"'
!endif
  SetRegView 64
  WriteRegStr ${REG_ROOT} "${REG_KEY}" "Path" "$INSTDIR"
  WriteRegStr ${REG_ROOT} "${REG_KEY}" "App" "app.exe"
  WriteRegStr ${REG_ROOT} "${REG_KEY}" "Version" "1.0"
SectionEnd
