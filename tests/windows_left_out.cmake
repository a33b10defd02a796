# Cases of the suite that are about a Linux facility (FIFOs, devices such as /dev/zero and
# /dev/full, symbolic links, file modes and root, resource limits, mounts, XDG folders, file
# names that are not valid text): left out of the Windows suite, where those facilities do not
# exist. Windows facilities have Windows tests of their own. One list per test program, in
# GoogleTest's filter patterns.

# The desktop's opener (xdg-open) found on the PATH, and its exit statuses; Windows opens
# through the shell instead (windows_test: Windows_Files.TheShellsRefusalBecomesTheErrorOfTheBox).
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_common_test
    Shell_Open_Test.TheTargetIsOneArgumentAndNoShellRunsIt)
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_opener_failure_test
    Opener_Exit_Status.BecomesTheErrorOfTheBox)
# FIFOs, symbolic links, file modes and names that are not valid text (windows_test has the
# Windows forms: devices, a locked file, a name with an unpaired surrogate). The address-space
# limit (RLIMIT_AS): Windows limits a process's memory through its job object instead
# (windows_test: Windows_Memory.AJobsProcessMemoryLimitCounts, skipped under wine, which keeps
# no job limits).
# A file renamed over another that a reader holds open: wine (like Windows without its newer
# POSIX-style renames) refuses to replace an open file; the program saving it gets the error.
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_loader_test
    Native_Name_Test.NameNotValidUtf8OpensByItsBytes
    Permission_Test.*
    */File_Test.*/FifoNamedJpg
    */File_Test.*/LinkToFifo
    */File_Test.*/LinkToPicture
    */File_Test.*/DanglingLink
    */File_Test.*/NameNotValidUtf8
    */Changing_File_Test.*
    Renamed_Over_Test.*
    Memory_Limit_Test.ControlGroupsOfBothVersionsAndTheirParentsCount
    Memory_Limit_Test.AddressSpaceLimitCounts
    Memory_Limit_Test.WorkersWaitForEachOthersMemoryUnderAnAddressSpaceLimit
    Memory_Limit_Test.APngNeedsNoSecondCopyOfItsPicture)
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_open_command_test
    */Bad_File_Test.*/fifo_jpg)
# FIFOs and links in the folder, the file-size limit, and two names that differ only in letter
# case (one file on Windows). Names that are not valid text are Linux's byte names: on Windows
# every name is UTF-16, and the same bytes are an ANSI name there (windows_test has the Windows
# form, a name with an unpaired surrogate).
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_folder_run_test
    Folder_Run_Test.PassesOverSubfoldersFifosAndBrokenLinksButFollowsLinksToFiles
    Folder_Run_Test.ARunLeavesALinkNamedAsAnOldCopyAlone
    Folder_Run_Test.NamesThatAreNoValidTextAreMeasuredAndLogged
    Folder_Run_Test.ALineCutShortIsTakenBack
    */Listing_Test.*/LetterCaseIgnored
    */Write_Failure_Test.*/FifoWithoutReader)
# FIFOs, links, owner, group and mode.
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_ini_test
    Ini_Folder.ReadsNothingFromWhatIsNoRegularFile
    Ini_Folder.ReadsThroughALinkToARegularFile
    Ini_Folder.LeavesWhatIsNoRegularFileAlone
    Ini_Folder.ReadsThroughALinkButNeverWritesThroughIt
    Ini_Folder.AReadOnlyFileIsNeverWrittenNorMadeWritableEvenByTheAdministrator
    Ini_Folder.TheReplacedFileKeepsItsOwnerGroupAndMode)
# The address-space limit of Linux in a child process (a job's memory limit would be the
# Windows form, but wine neither keeps nor enforces one), and a FIFO in the settings' place.
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_settings_test
    Settings_Test.ASettingsFileBiggerThanTheMemoryLeftIsOutOfMemoryNotTheEnd
    Settings_Test.NoRegularFileInTheSettingsPlaceIsTreatedAsNoFile)
# A FIFO; the agreement written as UTF-8 (the Windows build ships it in Windows-1251).
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_licence_text_test
    Licence_Text.RefusesWhatCannotBeRead
    Licence_Text.TheShippedAgreementLiesNextToTheProgramInRussian
    */Licence_Text_Cases.*/russian_text)
# The address-space limit of Linux in a child process.
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_licence_form_test
    Licence_Test.AnAgreementBiggerThanTheMemoryIsOutOfMemoryAndStartUpGoesOn)
# A read-only folder that root may write all the same; the system folder /usr and the user's
# folder under XDG_CONFIG_HOME, which are Linux's (Windows writes into %APPDATA%\Miravel when
# the program's folder cannot be written, found by creating a file there).
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_program_folder_test
    User_Folder.TakesOnlyAnAbsoluteConfigHome
    */Writable_Folder.*/read_only_system_folder
    */Writable_Folder.*/system_package_folder
    */Writable_Folder.*/usr_local_install
    */Writable_Folder.*/usr_itself)
# A tmpfs mounted full; names with line breaks and quotes, which Windows refuses.
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_hostile_test
    Hostile_Test.AFullDiskLosesTheLinesAndDamagesNothingElse
    Hostile_Test.NamesWithLineBreaksQuotesAndDashesGiveOneLineEach)

# window_manager_test (openbox on Xvfb, read back with xprop and xdotool) is about the X11
# window manager and is not built for Windows: tests/main_window/CMakeLists.txt.

# miravel-measure's portable cases. A name of 300 letters: wine reports a name longer than the
# file system allows as not found (ERROR_FILE_NOT_FOUND, 53), where Windows says the name is
# invalid (ERROR_INVALID_NAME, 52 as on Linux).
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_measure_test
    */Measure_Status.*/name_too_long)
# Control groups' processor quotas: Windows has none (a job's processor cap is read in
# Processor_Count instead).
set(MIRAVEL_LEFT_OUT_ON_WINDOWS_statistics_test
    Free_Processors.ControlGroupQuotasGiveTheLeastOfTheGroupAndThoseAboveRoundedUp)
