# The release for Windows: a zip of the stripped tgu-loader.exe (the window), tgu-cli.exe and
# tgu-sim.exe, a README for Windows users and a sample INI file for each program that reads one. scripts/windows.sh --package makes it with
# CPack.
install(TARGETS tgu-loader tgu-cli tgu-sim RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
              ${PROJECT_SOURCE_DIR}/packaging/windows/tgu-cli.INI
              ${PROJECT_SOURCE_DIR}/packaging/windows/tgu-loader.INI
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tgu-tools)
set(CPACK_PACKAGE_FILE_NAME tgu-tools-windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)  # 22 MB of debugging data otherwise
include(CPack)
