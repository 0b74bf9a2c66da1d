; The Windows installer of Tramontel, made with NSIS (makensis) by the
; Windows build's target tramontel_installer (cmake/TramontelWindowsPackaging.cmake),
; which defines VERSION, STAGE (the portable folder to install), ICON (the
; program's icon), OUTFILE and HOMEPAGE (the project's web address).
;
; Installs the portable folder's layout under Program Files (bin\tramontel.exe
; beside Resources\, README.txt and the licences in licences\), a Start-menu
; entry for every user and an uninstaller, registered with Windows' "Apps"
; list with the installed size and the project's address. The uninstaller removes what the
; installer put there and nothing else: the user's own settings, in
; %APPDATA%\Tramontel\Tramontel.cfg, stay.

Unicode true
!include "FileFunc.nsh"
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tramontel"

Name "Tramontel ${VERSION}"
Icon "${ICON}"
UninstallIcon "${ICON}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tramontel"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Tramontel"
  SetShellVarContext all
  SetOutPath "$INSTDIR\bin"
  File "${STAGE}\bin\tramontel.exe"
  SetOutPath "$INSTDIR\Resources"
  File "${STAGE}\Resources\frabk.ttf"
  File "${STAGE}\Resources\Tramontel.cfg"
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\*.txt"
  SetOutPath "$INSTDIR"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Tramontel"
  CreateShortcut "$SMPROGRAMS\Tramontel\Tramontel.lnk" "$INSTDIR\bin\tramontel.exe" "" "$INSTDIR\bin\tramontel.exe" 0
  CreateShortcut "$SMPROGRAMS\Tramontel\Uninstall Tramontel.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tramontel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Tramontel team"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\tramontel.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; The size "Apps" shows, in KiB: what the installed folder holds.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$INSTDIR\bin\tramontel.exe"
  Delete "$INSTDIR\Resources\frabk.ttf"
  Delete "$INSTDIR\Resources\Tramontel.cfg"
  Delete "$INSTDIR\licences\*.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR\bin"
  RMDir "$INSTDIR\Resources"
  RMDir "$INSTDIR\licences"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tramontel\Tramontel.lnk"
  Delete "$SMPROGRAMS\Tramontel\Uninstall Tramontel.lnk"
  RMDir "$SMPROGRAMS\Tramontel"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
