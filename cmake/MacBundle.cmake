# The macOS app bundle, put together and signed by the target zq_mac_bundle (part of the default
# build), in the build folder:
#
#   ZQHostPluginScanner.app/Contents/
#     Info.plist                          from resources/mac/Info.plist.in
#     MacOS/ZQHostPluginScanner           the window
#     MacOS/ZQHostPluginScannerHelper     the helper, which the scanner looks for beside itself
#     MacOS/zq-host-plugin-scan           the command-line scanner, which finds the same helper
#     Resources/ZQHostPluginScanner.icns  from resources/logo.png
#
# The helper and the command are copies of their builds in the build folder, made again whenever
# those change. All three programs are signed with the hardened runtime and
# resources/Entitlements.plist (without its entitlement macOS refuses plugin libraries signed by
# other developers), the inner ones first and the bundle last: ad hoc, or with the Developer ID
# that ZQ_CODESIGN_IDENTITY names. scripts/notarize.sh sends a bundle so signed to Apple.

get_property (zqMultiConfig GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if (zqMultiConfig)
    message (FATAL_ERROR "The app bundle is put together for one build type: use the Unix Makefiles or Ninja generator")
endif()

set (ZQ_CODESIGN_IDENTITY "-" CACHE STRING
     "The identity the programs are signed with: - (ad hoc), or a certificate's name such as \"Developer ID Application: ZQ (TEAMID)\"")
find_program (ZQ_CODESIGN codesign REQUIRED)
find_program (ZQ_SIPS sips REQUIRED)
find_program (ZQ_ICONUTIL iconutil REQUIRED)

set (zqBundleName "ZQ Host Plugin Scanner")
set (zqIconName ZQHostPluginScanner)
set (zqMacResources "${CMAKE_SOURCE_DIR}/resources/mac")
set (zqMacBuild "${CMAKE_BINARY_DIR}/mac")
set (zqBundle "${CMAKE_BINARY_DIR}/ZQHostPluginScanner.app")
set (zqEntitlements "${CMAKE_SOURCE_DIR}/resources/Entitlements.plist")

# zq_mac_embed_info_plist (<target> <template>) gives a program outside a bundle an Info.plist of
# its own, in its __TEXT,__info_plist section, where macOS and codesign look for a tool's
# identifier and version. <template> is filled in like the bundle's (@zqAppId@,
# @PROJECT_VERSION@, @CMAKE_OSX_DEPLOYMENT_TARGET@); a change to it relinks the program.
function (zq_mac_embed_info_plist target template)
    set (plist "${zqMacBuild}/${target}-Info.plist")
    configure_file ("${template}" "${plist}" @ONLY)
    target_link_options (${target} PRIVATE "LINKER:-sectcreate,__TEXT,__info_plist,${plist}")
    set_property (TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${plist}")
endfunction()

zq_mac_embed_info_plist (ZQHostPluginScan "${zqMacResources}/CommandInfo.plist.in")
# An agent's (LSUIElement), so that a plugin that creates an NSApplication in the helper gives it
# no Dock icon and no menu bar.
zq_mac_embed_info_plist (ZQHostPluginScannerHelper "${zqMacResources}/HelperInfo.plist.in")

# CMake writes the bundle's Info.plist from this one, filling in CFBundleExecutable as its own
# template does (${MACOSX_BUNDLE_EXECUTABLE_NAME}).
configure_file ("${zqMacResources}/Info.plist.in" "${zqMacBuild}/Info.plist" @ONLY)
set_target_properties (ZQHostPluginScanner PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST "${zqMacBuild}/Info.plist")

# The icon, as scripts/make_icons.sh makes Linux's: the 127 by 125 logo centred on a 128 square,
# then scaled down, and nothing above 128, which would only blur it.
set (zqIconset "${zqMacBuild}/${zqIconName}.iconset")
set (zqIcon "${zqBundle}/Contents/Resources/${zqIconName}.icns")
set (zqIconCommands
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${zqIconset}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${zqIconset}" "${zqBundle}/Contents/Resources"
    COMMAND "${ZQ_SIPS}" --padToHeightWidth 128 128 "${CMAKE_SOURCE_DIR}/resources/logo.png"
            --out "${zqIconset}/icon_128x128.png")
foreach (icon IN ITEMS 16x16:16 16x16@2x:32 32x32:32 32x32@2x:64)
    string (REPLACE ":" ";" icon "${icon}")
    list (GET icon 0 name)
    list (GET icon 1 pixels)
    list (APPEND zqIconCommands
        COMMAND "${ZQ_SIPS}" --resampleHeightWidth ${pixels} ${pixels} "${zqIconset}/icon_128x128.png"
                --out "${zqIconset}/icon_${name}.png")
endforeach()
add_custom_command (OUTPUT "${zqIcon}"
    ${zqIconCommands}
    COMMAND "${ZQ_ICONUTIL}" --convert icns --output "${zqIcon}" "${zqIconset}"
    DEPENDS "${CMAKE_SOURCE_DIR}/resources/logo.png"
    COMMENT "Making the app's icon from resources/logo.png"
    VERBATIM)

# The helper and the command in the bundle, each copied when its own build changes.
set (zqBundleParts "${zqIcon}")
set (zqSignInner)
foreach (program IN ITEMS ZQHostPluginScannerHelper ZQHostPluginScan)
    get_target_property (name ${program} OUTPUT_NAME)
    if (NOT name)
        set (name ${program})
    endif()

    set (copy "${zqBundle}/Contents/MacOS/${name}")
    add_custom_command (OUTPUT "${copy}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${zqBundle}/Contents/MacOS"
        COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${program}>" "${copy}"
        DEPENDS ${program}
        COMMENT "Copying ${name} into the app bundle"
        VERBATIM)
    list (APPEND zqBundleParts "${copy}")
    list (APPEND zqSignInner "${copy}")
endforeach()

set (zqSignOptions --force --options runtime --entitlements "${zqEntitlements}" --sign "${ZQ_CODESIGN_IDENTITY}")
if (NOT ZQ_CODESIGN_IDENTITY STREQUAL "-")
    # The notary service takes only code signed with a secure time stamp.
    list (APPEND zqSignOptions --timestamp)
endif()

# Signed again whenever a part changes: a copy changed inside breaks the bundle's seal.
set (zqSigned "${zqMacBuild}/signed.stamp")
set (zqSignCommands)
foreach (program IN LISTS zqSignInner)
    list (APPEND zqSignCommands COMMAND "${ZQ_CODESIGN}" ${zqSignOptions} "${program}")
endforeach()
add_custom_command (OUTPUT "${zqSigned}"
    ${zqSignCommands}
    COMMAND "${ZQ_CODESIGN}" ${zqSignOptions} "${zqBundle}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${zqSigned}"
    DEPENDS ${zqBundleParts} ZQHostPluginScanner "${zqMacBuild}/Info.plist" "${zqEntitlements}"
    COMMENT "Signing the app bundle (identity ${ZQ_CODESIGN_IDENTITY})"
    VERBATIM)
add_custom_target (zq_mac_bundle ALL DEPENDS "${zqSigned}")

# `cmake --install <build> --prefix <folder>` puts the signed bundle, byte for byte, into
# <folder>/Applications; `--prefix /` into /Applications.
install (DIRECTORY "${zqBundle}" DESTINATION Applications USE_SOURCE_PERMISSIONS)
