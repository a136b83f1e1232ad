# `cmake --install <build> [--prefix DIR]`: the programs keep the layout they find one another by
# (<prefix>/lib/kestrel/Kestrel/, the folder above being the install folder), with links to the
# user-facing ones in <prefix>/bin; the help page, icon, desktop entry, MIME package and
# file-manager actions go under <prefix>/share. Everything put down here, links and the files
# written at install time included, is listed in install_manifest.txt; the MIME and desktop caches
# the install refreshes are shared with other packages and are not.
include(GNUInstallDirs)
# Not the multiarch library folder: these are programs, private to the suite.
set(KESTREL_INSTALL_ROOT lib/kestrel)
set(KESTREL_INSTALL_PROGRAMS ${KESTREL_INSTALL_ROOT}/Kestrel)
set(KESTREL_INSTALL_DOC ${CMAKE_INSTALL_DATADIR}/doc/kestrel)
set(KESTREL_BIN_PROGRAMS kestrel kest7z platter kestupd kestrel-menu)

foreach(t IN ITEMS kestrel kest7z platter kestupd kestrel-menu kestrel-service KestrelExt instKestExt unstKest)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${KESTREL_INSTALL_PROGRAMS} LIBRARY DESTINATION ${KESTREL_INSTALL_PROGRAMS})
  endif()
endforeach()
# Copied byte for byte, never as a target: stripping would take away the padding the payload
# offset depends on.
if(TARGET kestrel_sfx_stub)
  install(PROGRAMS $<TARGET_FILE:kestrel_sfx_stub> DESTINATION ${KESTREL_INSTALL_PROGRAMS})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/browser/help/kestrel.html DESTINATION ${KESTREL_INSTALL_DOC})
install(FILES ${CMAKE_SOURCE_DIR}/shell/ext/kestrel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(programs \"\${CMAKE_INSTALL_PREFIX}/${KESTREL_INSTALL_PROGRAMS}/\")
  # The programs find the help page and the icon in their own folder.
  file(RELATIVE_PATH doc \"\${root}/${KESTREL_INSTALL_PROGRAMS}\" \"\${root}/${KESTREL_INSTALL_DOC}/kestrel.html\")
  file(RELATIVE_PATH icon \"\${root}/${KESTREL_INSTALL_PROGRAMS}\" \"\${root}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps/kestrel.svg\")
  file(CREATE_LINK \${doc} \"\${root}/${KESTREL_INSTALL_PROGRAMS}/kestrel.html\" SYMBOLIC)
  file(CREATE_LINK \${icon} \"\${root}/${KESTREL_INSTALL_PROGRAMS}/kestrel.svg\" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${root}/${KESTREL_INSTALL_PROGRAMS}/kestrel.html\"
       \"\${root}/${KESTREL_INSTALL_PROGRAMS}/kestrel.svg\")
  file(MAKE_DIRECTORY \"\${root}/${CMAKE_INSTALL_BINDIR}\")
  foreach(p ${KESTREL_BIN_PROGRAMS})
    if(EXISTS \"\${root}/${KESTREL_INSTALL_PROGRAMS}/\${p}\")
      file(RELATIVE_PATH target \"\${root}/${CMAKE_INSTALL_BINDIR}\" \"\${root}/${KESTREL_INSTALL_PROGRAMS}/\${p}\")
      message(STATUS \"Installing: \${root}/${CMAKE_INSTALL_BINDIR}/\${p} -> \${target}\")
      file(CREATE_LINK \${target} \"\${root}/${CMAKE_INSTALL_BINDIR}/\${p}\" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${root}/${CMAKE_INSTALL_BINDIR}/\${p}\")
    endif()
  endforeach()
  # What the setup library writes for a user, written once for every user of this prefix.
  message(STATUS \"Installing: desktop entry, MIME package and file-manager actions in \${root}/${CMAKE_INSTALL_DATADIR}\")
  execute_process(COMMAND \"$<TARGET_FILE:kestrel-share-files>\" \"\${programs}\" \"\${root}/${CMAKE_INSTALL_DATADIR}\"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE written)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR \"writing the desktop files failed\")
  endif()
  # It prints each file it wrote, one a line.
  string(REGEX REPLACE \"\n$\" \"\" written \"\${written}\")
  string(REPLACE \"\n\" \";\" written \"\${written}\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \${written})
  # A packaging run (DESTDIR) leaves the caches to the package's own triggers.
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(update_mime update-mime-database)
    find_program(update_desktop update-desktop-database)
    if(update_mime)
      execute_process(COMMAND \${update_mime} \"\${root}/${CMAKE_INSTALL_DATADIR}/mime\" OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(update_desktop)
      execute_process(COMMAND \${update_desktop} \"\${root}/${CMAKE_INSTALL_DATADIR}/applications\" OUTPUT_QUIET ERROR_QUIET)
    endif()
  endif()
")
