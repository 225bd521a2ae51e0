# The drive layout: the launcher Varnstart at the root of the drive (the install prefix), every
# program of the suite in the application folder "Varnholt.App" beside it, the hub under the name
# "Varnholt". In the build tree the programs stay side by side in bin/, and the hub is reached as
# bin/Varnholt.App/Varnholt, a symbolic link to its executable: the launcher in bin/ finds it
# there, and the hub, whose own path resolves to bin/, finds its siblings beside it.
#
#   varnholt_drive_launcher(<target>)       the launcher, installed at the root
#   varnholt_drive_program(<target> [HUB])  a program, installed in "Varnholt.App"; HUB marks the hub
set(VARNHOLT_DRIVE_APP_FOLDER "Varnholt.App")
set(VARNHOLT_DRIVE_HUB_NAME "Varnholt")

function(varnholt_drive_launcher target)
  install(TARGETS ${target} RUNTIME DESTINATION .)
  # The application folder exists on every installed drive, even before a program lands in it.
  install(DIRECTORY DESTINATION ${VARNHOLT_DRIVE_APP_FOLDER})
endfunction()

function(varnholt_drive_program target)
  cmake_parse_arguments(ARG "HUB" "" "" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "varnholt_drive_program: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${VARNHOLT_DRIVE_APP_FOLDER})
  if(NOT ARG_HUB)
    return()
  endif()
  # install(TARGETS) cannot rename; it fixes the run path, so the file is renamed after it.
  set(folder "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VARNHOLT_DRIVE_APP_FOLDER}")
  install(CODE "
    if(NOT \"$<TARGET_FILE_NAME:${target}>\" STREQUAL \"${VARNHOLT_DRIVE_HUB_NAME}\")
      file(RENAME \"${folder}/$<TARGET_FILE_NAME:${target}>\" \"${folder}/${VARNHOLT_DRIVE_HUB_NAME}\")
    endif()")
  set(link_folder ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${VARNHOLT_DRIVE_APP_FOLDER})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${link_folder}
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${target}> ${link_folder}/${VARNHOLT_DRIVE_HUB_NAME}
    VERBATIM)
endfunction()
