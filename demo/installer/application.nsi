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
; Each run appends a line to install.log in the folder, in UTF-8: the application's name,
; the command line NSIS left after taking /D= off it, and the folder it installed into.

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

  ; FileWrite would write the ANSI code page, which turns a Chinese folder name into "???"
  ; under a Western one; the line goes out as UTF-8 instead, the same on every system.
  StrCpy $3 "${APP_NAME}$\t$CMDLINE$\t$INSTDIR$\r$\n"
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r3, i -1, p 0, i 0, p 0, p 0) i .r4'
  System::Alloc $4
  Pop $5
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r3, i -1, p r5, i r4, p 0, p 0) i .r4'
  ; Without the closing NUL.
  IntOp $4 $4 - 1
  FileOpen $2 "$INSTDIR\install.log" a
  FileSeek $2 0 END
  System::Call 'kernel32::WriteFile(p r2, p r5, i r4, *i .r6, p 0)'
  FileClose $2
  System::Free $5

  Sleep ${DELAY_MS}
SectionEnd
