; The installer of one demo application, made the way the family's installers work: silent
; with /S, the folder from /D= (NSIS takes it only as the last parameter and unquoted), the
; other switches the core passes accepted and ignored, and the registry values that tell
; the core where the application lies: Path (the folder), App (the program's file name),
; Version, and Language (from /LANG=).
;
; Defines (all required): OUTFILE, APP_NAME, APP_EXE (the file name it installs the program
; under), APP_PROGRAM (the built program), VERSION, REG_ROOT (HKLM or HKCU), REG_KEY,
; DELAY_MS (a pause so the progress row can be seen).
;
; Each run appends a line to install.log in the folder: the application's name, the
; command line NSIS left after taking /D= off it, and the folder it installed into.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
; Where a plain NSIS installer goes when /D= is missing or not usable; an install seen here
; means the command line did not follow NSIS's rule.
InstallDir "$PROGRAMFILES64\VELK Demo\${APP_NAME}"
!if "${REG_ROOT}" == "HKLM"
  RequestExecutionLevel admin
!else
  RequestExecutionLevel user
!endif
ShowInstDetails show

Page directory
Page instfiles

Section "${APP_NAME}"
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "/oname=${APP_EXE}" "${APP_PROGRAM}"

  ${GetParameters} $0
  ${GetOptions} $0 "/LANG=" $1
  ${If} ${Errors}
    StrCpy $1 ""
  ${EndIf}

  WriteRegStr ${REG_ROOT} "${REG_KEY}" "Path" "$INSTDIR"
  WriteRegStr ${REG_ROOT} "${REG_KEY}" "App" "${APP_EXE}"
  WriteRegStr ${REG_ROOT} "${REG_KEY}" "Version" "${VERSION}"
  WriteRegStr ${REG_ROOT} "${REG_KEY}" "Language" "$1"

  FileOpen $2 "$INSTDIR\install.log" a
  FileSeek $2 0 END
  FileWrite $2 "${APP_NAME}$\t$CMDLINE$\t$INSTDIR$\r$\n"
  FileClose $2

  Sleep ${DELAY_MS}
SectionEnd
