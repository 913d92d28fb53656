; The Windows installer (makensis, from scripts/package-windows.sh): installs
; the package's folder for every user of the machine, a Start-menu entry for
; the window and an uninstaller. Defines: VERSION, STAGE (the package folder),
; OUTFILE; UNINSTALL_LIST (the Delete lines of what it installs). Silent with /S; /D=<folder> picks another install folder.
; A 64-bit installer: the programs are 64-bit, and a wine without its
; 32-bit part (Debian's wine64 alone) runs it too.
Target amd64-unicode
!include "MUI2.nsh"

Name "TarvexTool ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\TarvexTool"
InstallDirRegKey HKLM "Software\TarvexTool" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
!define MUI_ICON "${STAGE}\tarvex.ico"
!define MUI_UNICON "${STAGE}\tarvex.ico"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvexTool"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\licenses\README.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "TarvexTool"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\TarvexTool"
  CreateShortcut "$SMPROGRAMS\TarvexTool\TarvexTool.lnk" "$INSTDIR\TarvexTool.exe" "" "$INSTDIR\TarvexTool.exe" 0
  CreateShortcut "$SMPROGRAMS\TarvexTool\Uninstall TarvexTool.lnk" "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "Software\TarvexTool" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "TarvexTool ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\TarvexTool.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\TarvexTool\TarvexTool.lnk"
  Delete "$SMPROGRAMS\TarvexTool\Uninstall TarvexTool.lnk"
  RMDir "$SMPROGRAMS\TarvexTool"
  ; Only what the installer put there: a cli.flag or files the user added stay.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\TarvexTool"
SectionEnd
