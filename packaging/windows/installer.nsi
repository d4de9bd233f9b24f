; Corvane's Windows installer, built by scripts/package-windows.sh with NSIS (makensis) from the files that
; script stages. It installs for the current user alone (no administrator rights needed) into
; %LOCALAPPDATA%\Programs\Corvane, adds a Start-menu entry and an entry in the system's list of installed
; programs, and checks that the Microsoft Edge WebView2 Runtime the window needs is there. The uninstaller
; removes everything the installer put in place.
;
; Defined by the script (-D...): VERSION, STAGE (the staged files), OUTFILE; the WebView2 sentence comes in
; webview2-missing.nsh beside the staged files.

; A 64-bit installer, like the program: Windows on x64 runs it, and so does a 64-bit Wine alone.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "${STAGE}\webview2-missing.nsh"

!define PRODUCT "Corvane"
!define IDENTIFIER "com.corvane.app"
!define DESCRIPTION "Corvane - TI-84 CAS Desktop Companion"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The WebView2 Runtime's client id: where the Evergreen Runtime records its version, for all users or for one.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
Caption "${DESCRIPTION} ${VERSION} Setup"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${STAGE}\corvane.ico"
UninstallIcon "${STAGE}\corvane.ico"
BrandingText "${DESCRIPTION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${DESCRIPTION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "The Corvane developers"

!include "MUI2.nsh"
!define MUI_ICON "${STAGE}\corvane.ico"
!define MUI_UNICON "${STAGE}\corvane.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvane.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSES.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The files the installer puts in $INSTDIR; the uninstaller removes exactly these.
!macro CORVANE_FILES DO
    !insertmacro ${DO} "corvane.exe"
    !insertmacro ${DO} "corvane-cli.exe"
    !insertmacro ${DO} "libwdi.dll"
    !insertmacro ${DO} "WebView2Loader.dll"
    !insertmacro ${DO} "LICENSES.txt"
!macroend
!macro INSTALL_FILE NAME
    File "${STAGE}\${NAME}"
!macroend
!macro REMOVE_FILE NAME
    Delete "$INSTDIR\${NAME}"
!macroend

Function .onInit
    SetShellVarContext current
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section "Corvane" main
    SectionIn RO
    SetOutPath "$INSTDIR"
    !insertmacro CORVANE_FILES INSTALL_FILE
    SetOutPath "$INSTDIR\licenses"
    File /r "${STAGE}\licenses\*.*"
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\corvane.exe" "" "$INSTDIR\corvane.exe" 0 SW_SHOWNORMAL \
        "" "${DESCRIPTION}"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Corvane developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Comments" "${DESCRIPTION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvane.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

    ; The window needs the WebView2 Runtime (part of Windows 11, and of Windows 10 once Edge is updated).
    ; Without it Corvane installs all the same and says the same sentence when it starts.
    Call CheckWebView2Runtime
SectionEnd

Function CheckWebView2Runtime
    ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
    StrCmp $0 "" 0 +2
    ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
    StrCmp $0 "" 0 +2
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
    StrCmp $0 "" missing
    StrCmp $0 "0.0.0.0" missing
    DetailPrint "WebView2 Runtime $0"
    Return
missing:
    DetailPrint "${WEBVIEW2_MISSING}"
    MessageBox MB_OK|MB_ICONEXCLAMATION "${WEBVIEW2_MISSING}" /SD IDOK
FunctionEnd

Section "Uninstall"
    !insertmacro CORVANE_FILES REMOVE_FILE
    RMDir /r "$INSTDIR\licenses"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; What the window's web view kept (its storage and caches), and the folder holding it once empty.
    RMDir /r "$LOCALAPPDATA\${PRODUCT}\WebView2"
    RMDir /r "$LOCALAPPDATA\${PRODUCT}\WebView2-demo"
    RMDir "$LOCALAPPDATA\${PRODUCT}"
SectionEnd
