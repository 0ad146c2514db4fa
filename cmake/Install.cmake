# Manual pages made from the programs' --help, and what `cmake --install`
# puts where (FHS places below CMAKE_INSTALL_PREFIX):
#   bin/mwtool, bin/InstallArbolux7.13c           the tool and the installer
#   share/man/man1/mwtool.1, Uninstall.1          the manual pages
#   share/ansible/roles/arbolux                   the fleet role
#   share/doc/arbolux-installer/examples/ansible  a playbook using it
#   share/arbolux-installer/schemas               the tools' JSON schemas
include(GNUInstallDirs)

find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(WARNING "help2man not found (tools/install-deps.sh installs it): no manual pages")
else()
  set(man_dir ${CMAKE_BINARY_DIR}/man)
  add_custom_command(
    OUTPUT ${man_dir}/mwtool.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/man-commands.sh $<TARGET_FILE:mwtool>
            ${man_dir}/mwtool-commands.h2m
    COMMAND env -i PATH=/usr/bin:/bin ${HELP2MAN} --no-info --no-discard-stderr
            --name "maintenance tool of the Arbolux 7.13c installer"
            --include ${man_dir}/mwtool-commands.h2m --output ${man_dir}/mwtool.1
            $<TARGET_FILE:mwtool>
    DEPENDS mwtool ${CMAKE_SOURCE_DIR}/tools/man-commands.sh
    COMMENT "Manual page mwtool(1)"
    VERBATIM)
  add_custom_command(
    OUTPUT ${man_dir}/Uninstall.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND env -i PATH=/usr/bin:/bin ${HELP2MAN} --no-info --no-discard-stderr
            --name "uninstaller of Arbolux 7.13c" --output ${man_dir}/Uninstall.1
            $<TARGET_FILE:Uninstall>
    DEPENDS Uninstall
    COMMENT "Manual page Uninstall(1)"
    VERBATIM)
  add_custom_target(man_pages ALL DEPENDS ${man_dir}/mwtool.1 ${man_dir}/Uninstall.1)
  install(FILES ${man_dir}/mwtool.1 ${man_dir}/Uninstall.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(TARGETS mwtool InstallArbolux7.13c RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/deploy/ansible/roles/arbolux
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ansible/roles)
install(FILES ${CMAKE_SOURCE_DIR}/deploy/ansible/site.yml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/ansible)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/schemas/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/arbolux-installer/schemas)
