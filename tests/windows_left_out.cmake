# Cases of the suite that are about a Linux facility (FIFOs, devices such as /dev/zero and
# /dev/full, symbolic links, file modes and root, resource limits, mounts, XDG folders, file
# names that are not valid text): left out of the Windows suite, where those facilities do not
# exist. Windows facilities have Windows tests of their own. One list per test program, in
# GoogleTest's filter patterns.

# The desktop's opener (xdg-open) found on the PATH; Windows opens through the shell instead
# (windows_test: Shell).
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_common_test
    Shell_Open_Test.TheTargetIsOneArgumentAndNoShellRunsIt)
# FIFOs, symbolic links, file modes and names that are not valid text (windows_test has the
# Windows forms: devices, a locked file, a name with an unpaired surrogate).
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_loader_test
    Native_Name_Test.NameNotValidUtf8OpensByItsBytes
    Permission_Test.*
    */File_Test.*/FifoNamedJpg
    */File_Test.*/LinkToFifo
    */File_Test.*/LinkToPicture
    */File_Test.*/DanglingLink
    */File_Test.*/NameNotValidUtf8
    Changing_File_Test.GivesTheWholeOldOrTheWholeNewFileOrAnError
    Memory_Limit_Test.ControlGroupsOfBothVersionsAndTheirParentsCount)
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_open_command_test
    */Bad_File_Test.*/fifo_jpg)
# FIFOs and links in the folder, the file-size limit, and two names that differ only in letter
# case (one file on Windows).
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_folder_run_test
    Folder_Run_Test.PassesOverSubfoldersFifosAndBrokenLinksButFollowsLinksToFiles
    Folder_Run_Test.ALineCutShortIsTakenBack
    */Listing_Test.*/LetterCaseIgnored
    */Write_Failure_Test.*/FifoWithoutReader)
# FIFOs, links, owner, group and mode. The tables of the text form are the Linux form (UTF-8
# bytes, LF in a new file); on Windows the same cases need the code page's bytes and CR LF.
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_ini_test
    Ini_Folder.ReadsNothingFromWhatIsNoRegularFile
    Ini_Folder.ReadsThroughALinkToARegularFile
    Ini_Folder.LeavesWhatIsNoRegularFileAlone
    Ini_Folder.ReadsThroughALinkButNeverWritesThroughIt
    Ini_Folder.AReadOnlyFileIsNeverWrittenNorMadeWritableEvenByTheAdministrator
    Ini_Folder.TheReplacedFileKeepsItsOwnerGroupAndMode
    */Read_Ini_Cases.*/cyrillic_value
    */Read_Ini_Cases.*/long_value_not_cut
    */Write_Ini_Cases.*/creates_file_and_section
    */Write_Ini_Cases.*/fills_an_empty_file
    */Write_Ini_Cases.*/quotes_a_value_with_spaces_at_its_ends
    */Write_Ini_Cases.*/quotes_a_value_in_quotes_of_its_own
    */Text_Form_Cases.*/plain
    */Text_Form_Cases.*/crlf
    */Text_Form_Cases.*/cr_only)
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_settings_test
    Settings_Test.ASettingsFileBiggerThanTheMemoryLeftIsOutOfMemoryNotTheEnd
    Settings_Test.FirstStartKeepsTheDesignStatesAndClosingWritesAllFourKeys
    Settings_Test.NoRegularFileInTheSettingsPlaceIsTreatedAsNoFile)
# A FIFO; the agreement written as UTF-8 (the Windows build ships it in Windows-1251).
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_licence_text_test
    Licence_Text.RefusesWhatCannotBeRead
    Licence_Text.TheShippedAgreementLiesNextToTheProgramInRussian
    */Licence_Text_Cases.*/russian_text)
# The address-space limit of Linux in a child process.
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_licence_form_test
    Licence_Test.AnAgreementBiggerThanTheMemoryIsOutOfMemoryAndStartUpGoesOn)
# A read-only folder that root may write all the same.
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_program_folder_test
    */Writable_Folder.*/read_only_system_folder)
# A tmpfs mounted full; names with line breaks and quotes, which Windows refuses.
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_hostile_test
    Hostile_Test.AFullDiskLosesTheLinesAndDamagesNothingElse
    Hostile_Test.NamesWithLineBreaksQuotesAndDashesGiveOneLineEach)
