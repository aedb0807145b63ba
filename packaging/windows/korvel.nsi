; The kit's installer for a pharmacy's program folder: the reader DLLs of one architecture,
; the updater, the tools, a datainit.inf template and the publisher's public key.
; packaging/windows/make-installer builds it; it defines
;   ARCH       x86_64 or i686: whose Korvel.dll and Orvane.dll go in (the product program's)
;   SDK        the SDK folder (make-sdk) the files come from
;   GENERATED  the folder holding datainit.inf (the template) and publisher.key
;   VERSION    the kit's version (major.minor.patch)
;   OUTFILE    the installer's path
; Silent roll-out: setup.exe /S /D=C:\Program Files\Lumora   (/D last, unquoted)
; Silent removal:  korvel-uninstall.exe /S

Unicode true
!if "${ARCH}" == "x86_64"
  ; A 64-bit installer: it runs only where a 64-bit product can, and under wine64.
  Target amd64-unicode
  !define PROGRAM_FILES "$PROGRAMFILES64"
!else if "${ARCH}" == "i686"
  Target x86-unicode
  !define PROGRAM_FILES "$PROGRAMFILES"
!else
  !error "ARCH must be x86_64 or i686"
!endif

!define UNINSTALLER "korvel-uninstall.exe"
; Each installer writes in its own registry view, so a 32-bit and a 64-bit product on one
; computer each keep their entry.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korvel"

Name "Korvel kit ${VERSION} (${ARCH})"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; A file that cannot be written (a running updater.exe, say) aborts the installation
; instead of leaving an old file beside new ones.
AllowSkipFiles off
InstallDir "${PROGRAM_FILES}\Lumora"
; An upgrade without /D goes where the kit already is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

; The version resource (makensis wants each of its standard keys, even an empty one).
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Korvel kit (${ARCH})"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Korvel kit installer"
VIAddVersionKey /LANG=0 "LegalCopyright" ""

!include "LogicLib.nsh"
!include "MUI2.nsh"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The user's language when it is one of these, else the first.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString KEEP_SETTINGS ${LANG_SIMPCHINESE} "保留现有的 datainit.inf"
LangString KEEP_SETTINGS ${LANG_ENGLISH} "Keeping the existing datainit.inf"

; The updater sits in the architecture's folder of the SDK, or in tools\ when one updater
; serves both.
!if /FileExists "${SDK}\${ARCH}\updater.exe"
  !define UPDATER_SOURCE "${SDK}\${ARCH}"
!else if /FileExists "${SDK}\tools\updater.exe"
  !define UPDATER_SOURCE "${SDK}\tools"
!endif

; Every file the kit puts into the program folder, as <command> <target folder> <source
; folder> <name>: the installer copies exactly these and the uninstaller deletes exactly these.
!macro KIT_FILES COMMAND
  !insertmacro ${COMMAND} "$INSTDIR" "${SDK}\${ARCH}" "Korvel.dll"
  !insertmacro ${COMMAND} "$INSTDIR" "${SDK}\${ARCH}" "Orvane.dll"
  ; qx_dispinfo reads the LCD glyphs from the current directory: the product's folder.
  !insertmacro ${COMMAND} "$INSTDIR" "${SDK}\tools" "chs16.fon"
  !ifdef UPDATER_SOURCE
    !insertmacro ${COMMAND} "$INSTDIR" "${UPDATER_SOURCE}" "updater.exe"
    ; The IT person's tools for the updater's settings and a publisher's releases.
    !insertmacro ${COMMAND} "$INSTDIR\tools" "${UPDATER_SOURCE}" "updater-settings.exe"
    !insertmacro ${COMMAND} "$INSTDIR\tools" "${UPDATER_SOURCE}" "update-publisher.exe"
  !endif
  !insertmacro ${COMMAND} "$INSTDIR" "${GENERATED}" "publisher.key"
  ; The tools are 32-bit programs with the 32-bit DLLs they load, apart from the product's.
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "korvel-cli.exe"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "korvel-sim.exe"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "Korvel.dll"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "Orvane.dll"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "chs16.fon"
  ; The sample card files of every kind, for korvel-sim.
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "at24.ini"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "contact_cpu_card.ini"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "contactless_cpu_card.ini"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "identity_card.ini"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "m1_card.ini"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "magnetic_stripe.ini"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "sle4428.ini"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "sle4442.ini"
  !insertmacro ${COMMAND} "$INSTDIR\tools" "${SDK}\tools" "social_security_card.ini"
!macroend

!macro INSTALL_FILE TARGET SOURCE NAME
  SetOutPath "${TARGET}"
  File "${SOURCE}\${NAME}"
!macroend

!macro REMOVE_FILE TARGET SOURCE NAME
  Delete "${TARGET}\${NAME}"
!macroend

Section "Korvel kit" KIT_SECTION
  SetOverwrite on
  !insertmacro KIT_FILES INSTALL_FILE

  ; The installation's settings are its own once they exist ("Datainit.inf" is the same
  ; file): a reinstall or an upgrade never replaces them.
  SetOutPath "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\datainit.inf"
    DetailPrint "$(KEEP_SETTINGS)"
  ${Else}
    File "${GENERATED}\datainit.inf"
  ${EndIf}

  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Korvel kit (${ARCH})"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Korvel kit team"
  ; Add/Remove Programs shows the uninstaller's icon, and the kit's own files' size (in KB, as
  ; makensis counted them: the product's files in the folder are not the kit's).
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${UNINSTALLER},0"
  SectionGetSize ${KIT_SECTION} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes the kit's files and nothing else: datainit.inf, settings.key, the updater's Update\
; folder, journal and log and the product's own files stay, and so do the folders holding them.
Section "Uninstall"
  !insertmacro KIT_FILES REMOVE_FILE
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR\tools"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
