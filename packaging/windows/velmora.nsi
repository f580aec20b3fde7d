; The Windows installer, built by scripts/windows --package with Debian's
; makensis:
;
;   makensis -DVERSION=0.1.0 -DICON=velmora.ico -DSTAGE=velmora-0.1.0-windows-x86_64 \
;            -DREMOVE=remove.nsh -DOUTFILE=velmora-0.1.0-windows-x86_64-setup.exe velmora.nsi
;
; STAGE is the zip's folder, whose files the installer copies; REMOVE
; defines the macro RemoveFiles that deletes each of them, written from the
; same folder by scripts/windows: the uninstaller removes exactly what was
; installed.
;
; Per machine, into Program Files, with the uninstall key under HKLM: one
; install serves every account, and its programs sit where accounts without
; administrator rights cannot change them (the installer asks for elevation).
; What a user's runs leave in their own profile (the viewer's settings in
; %APPDATA%\Velmora) is theirs and stays.

Unicode true
; A 64-bit installer, as the programs are: Program Files and the registry
; are the native ones, with no 32-bit redirection to undo.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define APP_ID "org.velmora.Velmora"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define PROG_ID "${APP_ID}.dat"
!define PUBLISHER "The Velmora developers"
!define PROMPT_SHORTCUT "$SMPROGRAMS\Velmora command prompt.lnk"

Name "Velmora ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Velmora"
; A new version goes where the last one is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Velmora ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Velmora"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Velmora ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 ${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "${REMOVE}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
; No "run Velmora" box on the last page: the installer runs elevated, and so
; would the viewer it started.
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Start-menu entries for all users.
Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; Tells Explorer that file associations changed.
!macro NotifyAssociations
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!macroend

Section "Velmora"
  ; An earlier install is removed by its own uninstaller first, wherever it
  ; is, so that files this version no longer has do not stay behind
  ; (_?= runs it in place and waits for it; it leaves itself, deleted here).
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ${If} $1 != 0
      MessageBox MB_ICONSTOP "The installed Velmora in $0 could not be removed (is it running?)." /SD IDOK
      Abort
    ${EndIf}
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The viewer; and a console with velmora-dat on its PATH, which starts with
  ; the tool's help in the user's folder: velmora-dat is a console program,
  ; so a shortcut to it alone would flash a window and close. The system's
  ; PATH is left alone.
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\Velmora.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0 \
    SW_SHOWNORMAL "" "Show the pictures inside X-Wing Alliance .dat files"
  CreateShortCut "${PROMPT_SHORTCUT}" "$SYSDIR\cmd.exe" \
    '/k "set "PATH=$INSTDIR;%PATH%" & cd /d "%USERPROFILE%" & velmora-dat --help"' \
    "$INSTDIR\velmora-dat.exe" 0 SW_SHOWNORMAL "" "A console for velmora-dat, the command-line tool"

  ; Velmora is offered in the "Open with" list of .dat files, and is not
  ; their default: many programs keep their own .dat files, and Windows
  ; cannot tell the game's apart by their content.
  WriteRegStr HKLM "Software\Classes\${PROG_ID}" "" "X-Wing Alliance resource file"
  WriteRegStr HKLM "Software\Classes\${PROG_ID}\DefaultIcon" "" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKLM "Software\Classes\${PROG_ID}\shell\open\command" "" '"$INSTDIR\velmora.exe" "%1"'
  WriteRegStr HKLM "Software\Classes\.dat\OpenWithProgids" "${PROG_ID}" ""
  !insertmacro NotifyAssociations

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Velmora"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmora.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as Windows reads it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Exactly what the installer made: a file the user added to the folder
; keeps it, and the folder, in place.
Section "Uninstall"
  !insertmacro RemoveFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Velmora.lnk"
  Delete "${PROMPT_SHORTCUT}"

  ; The .dat keys go only when nothing else is left in them.
  DeleteRegValue HKLM "Software\Classes\.dat\OpenWithProgids" "${PROG_ID}"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Classes\.dat\OpenWithProgids"
  DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Classes\.dat"
  DeleteRegKey HKLM "Software\Classes\${PROG_ID}"
  !insertmacro NotifyAssociations

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
