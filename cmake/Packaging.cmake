# Installing on Linux (cmake --install) and the Debian package (cpack -G DEB): the two commands
# in bin/, the helper in libexec/, where the program looks for it relative to itself, and the
# desktop entry, icons, AppStream metadata, manual pages and Debian documents from
# resources/linux/. scripts/package.sh builds the package.

set (zqPackageName zq-host-plugin-scanner)
set (zqLinuxResources "${CMAKE_SOURCE_DIR}/resources/linux")
set (zqDocDir "share/doc/${zqPackageName}")

install (TARGETS ZQHostPluginScanner ZQHostPluginScan RUNTIME DESTINATION bin)
install (TARGETS ZQHostPluginScannerHelper RUNTIME DESTINATION "libexec/${zqPackageName}")

install (FILES "${zqLinuxResources}/${zqAppId}.desktop" DESTINATION share/applications)
install (FILES "${zqLinuxResources}/${zqAppId}.metainfo.xml" DESTINATION share/metainfo)
foreach (size IN ITEMS 16 22 24 32 48 64 128)
    install (FILES "${zqLinuxResources}/icons/${size}x${size}/${zqPackageName}.png"
             DESTINATION "share/icons/hicolor/${size}x${size}/apps")
endforeach()
install (FILES "${zqLinuxResources}/icons/scalable/${zqPackageName}.svg" DESTINATION share/icons/hicolor/scalable/apps)
install (FILES "${zqLinuxResources}/copyright" DESTINATION "${zqDocDir}")

# Manual pages and the changelog are installed compressed, without a time stamp in the gzip
# header, so that the same sources give the same package.
find_program (ZQ_GZIP gzip REQUIRED)
set (zqCompressed)
foreach (document IN ITEMS zq-host-plugin-scanner.1 zq-host-plugin-scan.1 changelog)
    set (compressed "${CMAKE_BINARY_DIR}/packaging/${document}.gz")
    add_custom_command (OUTPUT "${compressed}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/packaging"
        COMMAND "${ZQ_GZIP}" -9 -n -c "${zqLinuxResources}/${document}" > "${compressed}"
        DEPENDS "${zqLinuxResources}/${document}")
    list (APPEND zqCompressed "${compressed}")
endforeach()
add_custom_target (zq_packaging_documents ALL DEPENDS ${zqCompressed})
install (FILES "${CMAKE_BINARY_DIR}/packaging/zq-host-plugin-scanner.1.gz"
               "${CMAKE_BINARY_DIR}/packaging/zq-host-plugin-scan.1.gz"
         DESTINATION share/man/man1)
install (FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION "${zqDocDir}")

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME "${zqPackageName}")
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_VENDOR "ZQ")
set (CPACK_PACKAGE_CONTACT "ZQ <packages@zq.example>")
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_STRIP_FILES ON)
set (CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# "Show in Folder" opens the desktop's file manager through xdg-open; without it the window says so.
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set (CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds the audio plugins on this computer for the ZQ Host")
# CPack puts the summary on the Description line and this below it.
set (CPACK_DEBIAN_PACKAGE_DESCRIPTION "The ZQ Host Plugin Scanner looks through plugin folders, loads every VST2 and
VST3 plugin it finds in a helper process and writes their descriptions into
scannedplugins.xml, the plugin cache the ZQ Host reads.
.
A plugin that crashes or hangs while it loads takes only the helper down: it is
logged, put on an exclude list that later scans skip, and the scan goes on.
The cache is rewritten after every plugin found, so nothing found is lost.
.
The package holds the scanner's window (zq-host-plugin-scanner, in the Sound &
Video menu) and the command-line scanner (zq-host-plugin-scan), which runs the
same scan from a terminal, a script or a host.")

include (CPack)
