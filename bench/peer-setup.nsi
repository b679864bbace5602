; The peer: a per-user setup made with NSIS that does the job of ours (script/setup.ps1 behind the
; launcher), as the size yardstick of bench/peer_sizes.py. It is built under build/ and never ships.
;
;   makensis -DNAME=<display name> -DSLUG=<slug> -DURL=<url> -DICON=<file.ico> -DOUTFILE=<setup.exe>
;       -D<text>=... peer-setup.nsi
;
; The texts, names and places that our setups promise come as defines too (bench/peer_sizes.py gives
; them from setups/promises.json): the boxes' texts, in which $R1 is the path a box names, REGISTRATION,
; ARGUMENTS, DESCRIPTION, DISPLAY_VERSION, PUBLISHER, APP_FOLDER (below LOCALAPPDATA), UNINSTALLER,
; UNINSTALL_SWITCH and the two browsers' folders and files. A "$" in a value must come doubled ("$$"). NSIS's 64-bit Unicode stub, as ours is a 64-bit image,
; and its default compressor (zlib): for a payload this small, the smallest setup NSIS makes.

Target amd64-unicode
RequestExecutionLevel user
; Like ours: no window of its own, only the message boxes.
SilentInstall silent
SilentUnInstall silent
Name "${NAME}"
Caption "${NAME}"
UninstallCaption "${NAME}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"

!include LogicLib.nsh
!include Win\COM.nsh


Var browser
Var browserFolder

; Shows $R9 in an error box and ends with exit status 1, what was done staying done.
!macro FAIL_FUNCTION prefix
Function ${prefix}Fail
    MessageBox MB_OK|MB_ICONSTOP "$R9"
    SetErrorLevel 1
    Quit
FunctionEnd
!macroend
!insertmacro FAIL_FUNCTION ""
!insertmacro FAIL_FUNCTION "un."

; $R0 = 1 when the shortcut file $R1 is ours: its description and arguments are the app's, in any
; letter case. NSIS cannot read a shortcut itself, so this goes through IShellLink.
!macro OWNED_LINK_FUNCTION prefix
Function ${prefix}IsOwnedLink
    StrCpy $R0 0
    !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r0 ""
    ${If} $0 P<> 0
        ${IUnknown::QueryInterface} $0 '("${IID_IPersistFile}",.r1)'
        ${If} $1 P<> 0
            ${IPersistFile::Load} $1 '("$R1",${STGM_READ}).r2'
            ${If} $2 = 0
                ${IShellLink::GetDescription} $0 '(.r3,${NSIS_MAX_STRLEN})'
                ${IShellLink::GetArguments} $0 '(.r4,${NSIS_MAX_STRLEN})'
                ${If} $3 == "${DESCRIPTION}"
                ${AndIf} $4 == "${ARGUMENTS}"
                    StrCpy $R0 1
                ${EndIf}
            ${EndIf}
            ${IUnknown::Release} $1 ""
        ${EndIf}
        ${IUnknown::Release} $0 ""
    ${EndIf}
FunctionEnd
!macroend
!insertmacro OWNED_LINK_FUNCTION ""
!insertmacro OWNED_LINK_FUNCTION "un."

; Takes <root>\<folder>\<program> as the browser unless one was found or the root is not set; a
; folder of that name does not count.
!macro FIND_BROWSER root folder program
    ${If} $browser == ""
    ${AndIf} ${root} != ""
    ${AndIf} ${FileExists} "${root}\${folder}\${program}"
    ${AndIfNot} ${FileExists} "${root}\${folder}\${program}\*.*"
        StrCpy $browser "${root}\${folder}\${program}"
        StrCpy $browserFolder "${root}\${folder}"
    ${EndIf}
!macroend

; Stops the install when the shortcut file $R1 is there and not ours.
Function CheckLinkIsFree
    ${If} ${FileExists} $R1
        Call IsOwnedLink
        ${If} $R0 = 0
            StrCpy $R9 "${SHORTCUT_IN_THE_WAY}"
            Call Fail
        ${EndIf}
    ${EndIf}
FunctionEnd

Function MakeLink
    ClearErrors
    CreateShortcut $R1 $browser "${ARGUMENTS}" "$INSTDIR\${SLUG}.ico" 0 SW_SHOWNORMAL "" "${DESCRIPTION}"
    ${If} ${Errors}
        StrCpy $R9 "Pintasan $R1 tidak dapat dibuat."
        Call Fail
    ${EndIf}
FunctionEnd

Function un.RemoveOwnedLink
    ${If} ${FileExists} $R1
        Call un.IsOwnedLink
        ${If} $R0 = 1
            ClearErrors
            Delete $R1
            ${If} ${Errors}
                StrCpy $R9 "Pintasan $R1 tidak dapat dihapus."
                Call un.Fail
            ${EndIf}
        ${EndIf}
    ${EndIf}
FunctionEnd

Section
    MessageBox MB_YESNO|MB_ICONQUESTION "${INSTALL_QUESTION}" IDYES install
    SetErrorLevel 0
    Quit
install:
    ; The same roots in the same order as the script, from the environment of a 64-bit process.
    ReadEnvStr $5 "ProgramFiles(x86)"
    ReadEnvStr $6 "ProgramFiles"
    ReadEnvStr $7 "LOCALAPPDATA"
    !insertmacro FIND_BROWSER $5 "${FIRST_BROWSER_FOLDER}" "${FIRST_BROWSER_FILE}"
    !insertmacro FIND_BROWSER $6 "${FIRST_BROWSER_FOLDER}" "${FIRST_BROWSER_FILE}"
    !insertmacro FIND_BROWSER $7 "${FIRST_BROWSER_FOLDER}" "${FIRST_BROWSER_FILE}"
    !insertmacro FIND_BROWSER $5 "${SECOND_BROWSER_FOLDER}" "${SECOND_BROWSER_FILE}"
    !insertmacro FIND_BROWSER $6 "${SECOND_BROWSER_FOLDER}" "${SECOND_BROWSER_FILE}"
    !insertmacro FIND_BROWSER $7 "${SECOND_BROWSER_FOLDER}" "${SECOND_BROWSER_FILE}"
    ${If} $browser == ""
        StrCpy $R9 "${NO_BROWSER}"
        Call Fail
    ${EndIf}
    ; Every test comes before the first change.
    StrCpy $R1 "$DESKTOP\${NAME}.lnk"
    Call CheckLinkIsFree
    StrCpy $R1 "$SMPROGRAMS\${NAME}.lnk"
    Call CheckLinkIsFree

    StrCpy $INSTDIR "$7\${APP_FOLDER}"
    ClearErrors
    SetOutPath $INSTDIR
    File "/oname=${SLUG}.ico" "${ICON}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    ${If} ${Errors}
        StrCpy $R9 "$INSTDIR tidak dapat ditulis."
        Call Fail
    ${EndIf}
    ; A shortcut works in the folder that is the output path when it is made.
    SetOutPath $browserFolder
    StrCpy $R1 "$DESKTOP\${NAME}.lnk"
    Call MakeLink
    StrCpy $R1 "$SMPROGRAMS\${NAME}.lnk"
    Call MakeLink
    ; The key is made anew, without values of an older install; that there was none is no error.
    DeleteRegKey HKCU "${REGISTRATION}"
    ClearErrors
    WriteRegStr HKCU "${REGISTRATION}" DisplayName "${NAME}"
    WriteRegStr HKCU "${REGISTRATION}" DisplayVersion "${DISPLAY_VERSION}"
    WriteRegStr HKCU "${REGISTRATION}" Publisher "${PUBLISHER}"
    WriteRegStr HKCU "${REGISTRATION}" DisplayIcon "$INSTDIR\${SLUG}.ico"
    WriteRegStr HKCU "${REGISTRATION}" InstallLocation "$INSTDIR"
    WriteRegStr HKCU "${REGISTRATION}" UninstallString '"$INSTDIR\${UNINSTALLER}" ${UNINSTALL_SWITCH}'
    ${If} ${Errors}
        StrCpy $R9 "Pendaftaran ${NAME} di Windows gagal."
        Call Fail
    ${EndIf}

    MessageBox MB_YESNO|MB_ICONINFORMATION "${INSTALLED}" IDNO done
    Exec '"$browser" ${ARGUMENTS}'
done:
SectionEnd

Section Uninstall
    MessageBox MB_YESNO|MB_ICONQUESTION "${REMOVE_QUESTION}" IDYES remove
    SetErrorLevel 0
    Quit
remove:
    StrCpy $R1 "$DESKTOP\${NAME}.lnk"
    Call un.RemoveOwnedLink
    StrCpy $R1 "$SMPROGRAMS\${NAME}.lnk"
    Call un.RemoveOwnedLink
    ; DeleteRegKey reports a key that is not there as an error too: what counts is that it is gone.
    DeleteRegKey HKCU "${REGISTRATION}"
    ClearErrors
    ReadRegStr $0 HKCU "${REGISTRATION}" UninstallString
    ${IfNot} ${Errors}
        StrCpy $R9 "Pendaftaran ${NAME} di Windows tidak dapat dihapus."
        Call un.Fail
    ${EndIf}
    Delete "$INSTDIR\${SLUG}.ico"
    Delete "$INSTDIR\${UNINSTALLER}"
    ${If} ${Errors}
        StrCpy $R9 "${NAME} tidak dapat dihapus seluruhnya."
        Call un.Fail
    ${EndIf}
    ; Anything left in the folder belongs to the user, so the folder stays.
    RMDir $INSTDIR
    MessageBox MB_OK "${REMOVED}"
SectionEnd
