# Installation of the documentation and shell completion, the optional
# capability grant, and the Debian package. Included by the top-level
# CMakeLists after every subdirectory, so the program targets exist here.

# Installed programs, relative to the prefix: the client in bin, the server
# (an administrator's daemon) in sbin.
set(BRANTEL_PROGRAMS ${CMAKE_INSTALL_BINDIR}/brantel)
if(TARGET brantel-server)
  list(APPEND BRANTEL_PROGRAMS ${CMAKE_INSTALL_SBINDIR}/brantel-server)
endif()

# The package's maintainer, named here only: the package's control fields and
# its changelog take it from this setting.
set(BRANTEL_MAINTAINER "brantel maintainers <maintainers@brantel.org>" CACHE STRING
    "Maintainer of the Debian package (name and address)")

# Manual pages and the changelog are installed compressed, as Debian policy
# wants them; gzip -n keeps the name and time stamp out of the archive, so a
# rebuild gives the same bytes.
find_program(BRANTEL_GZIP gzip REQUIRED)
set(_compressed)
function(brantel_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${BRANTEL_GZIP} -9nc ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
  set(_compressed ${_compressed} ${output} PARENT_SCOPE)
endfunction()

set(_doc ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${_doc})
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${_doc}/changelog @ONLY)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
string(REGEX REPLACE "\n\n" "\n .\n" _license_body "${_license}")
string(REGEX REPLACE "\n([^ ])" "\n \\1" _license_body "${_license_body}")
file(WRITE ${_doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: brantel
Upstream-Contact: ${BRANTEL_MAINTAINER}

Files: *
Copyright: 2026 the brantel developers
License: Expat
 ${_license_body}
")
brantel_gzip(${PROJECT_SOURCE_DIR}/doc/brantel.1 ${_doc}/brantel.1.gz)
brantel_gzip(${_doc}/changelog ${_doc}/changelog.gz)
if(TARGET brantel-server)
  brantel_gzip(${PROJECT_SOURCE_DIR}/doc/brantel-server.8 ${_doc}/brantel-server.8.gz)
endif()
add_custom_target(compressed_docs ALL DEPENDS ${_compressed})

install(FILES ${_doc}/brantel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_doc}/changelog.gz ${_doc}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/completion/brantel.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME brantel)
if(TARGET brantel-server)
  install(FILES ${_doc}/brantel-server.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/brantel-server.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME brantel-server)

  # The service units, installed but not enabled: the plain one and the
  # template of one instance per interface. Their ExecStart names the
  # server where this install puts it, known only when installing (cpack
  # installs under its own prefix).
  set(BRANTEL_SYSTEMD_UNITDIR lib/systemd/system CACHE STRING
      "Where the systemd units go, relative to the prefix or absolute")
  foreach(_name brantel-server.service brantel-server@.service)
    set(_unit ${PROJECT_BINARY_DIR}/systemd/${_name})
    install(CODE "
      set(BRANTEL_SERVER_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/brantel-server\")
      configure_file(\"${PROJECT_SOURCE_DIR}/systemd/${_name}.in\" \"${_unit}\" @ONLY)
    ")
    install(FILES ${_unit} DESTINATION ${BRANTEL_SYSTEMD_UNITDIR})
  endforeach()
  # The drop-in for consoles that log users in: an example, not active where
  # it is installed (a drop-in directory beside the unit would apply it).
  install(FILES ${PROJECT_SOURCE_DIR}/systemd/brantel-server-login.conf
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  # The configuration file the plain unit reads (commented, offering
  # nothing), /etc/default/brantel-server, which it reads first (the way of
  # earlier versions, a commented template), and the rotation of the console
  # logs in /etc/logrotate.d: written by a system install (prefix /usr or
  # /usr/local, and the Debian package, which marks them conffiles) only. An
  # administrator's own file is never replaced; an install that may not
  # write /etc says so.
  foreach(_etc "brantel/brantel-server.conf:brantel-server.conf"
               "default/brantel-server:brantel-server.default"
               "logrotate.d/brantel-server:brantel-server.logrotate")
    string(REPLACE ":" ";" _etc "${_etc}")
    list(GET _etc 0 _target)
    list(GET _etc 1 _source)
    install(CODE "
      set(_file \"\$ENV{DESTDIR}/etc/${_target}\")
      if(NOT CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/?\$\")
        message(STATUS \"brantel: prefix \${CMAKE_INSTALL_PREFIX} is no system prefix, not writing \${_file}\")
      elseif(EXISTS \"\${_file}\")
        message(STATUS \"brantel: keeping \${_file}\")
      else()
        get_filename_component(_dir \"\${_file}\" DIRECTORY)
        file(MAKE_DIRECTORY \"\${_dir}\")
        file(COPY_FILE \"${PROJECT_SOURCE_DIR}/systemd/${_source}\" \"\${_file}\"
             RESULT _result)
        if(_result STREQUAL \"0\")
          message(STATUS \"Installing: \${_file}\")
        else()
          message(STATUS \"brantel: cannot write \${_file} (\${_result}); see systemd/${_source}\")
        endif()
      endif()
    ")
  endforeach()
endif()

# Lets the client open packet sockets and set interface flags without root,
# for root and the members of the system group brantel only (made here when
# missing), as the Debian package does it. Never the server: whoever starts
# a console server decides which program every station on the segment gets.
# File capabilities live in extended attributes, which neither a staging
# directory (DESTDIR, which CPack uses too) nor a package archive carries,
# so the grant is only made on a direct install into the final location;
# the Debian package makes it in its postinst instead.
if(BRANTEL_SETCAP)
  install(CODE "
    set(_path \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/brantel\")
    find_program(_setcap setcap PATHS /usr/sbin /sbin)
    if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
      message(STATUS \"brantel: DESTDIR is set, not granting capabilities (see README.md: chgrp, chmod 750, then setcap on the final brantel)\")
    elseif(NOT _setcap)
      message(STATUS \"brantel: setcap not found (Debian package libcap2-bin), not granting capabilities\")
    else()
      execute_process(COMMAND getent group brantel OUTPUT_QUIET RESULT_VARIABLE _result)
      if(NOT _result EQUAL 0)
        message(STATUS \"brantel: groupadd --system brantel\")
        execute_process(COMMAND groupadd --system brantel RESULT_VARIABLE _result)
        if(NOT _result EQUAL 0)
          message(FATAL_ERROR \"brantel: groupadd --system brantel failed (install as root)\")
        endif()
      endif()
      # Owner and mode first: changing either drops a file's capabilities.
      message(STATUS \"brantel: chgrp brantel, chmod 0750, setcap cap_net_raw,cap_net_admin+ep \${_path}\")
      foreach(_step \"chgrp;brantel\" \"chmod;0750\" \"\${_setcap};cap_net_raw,cap_net_admin+ep\")
        execute_process(COMMAND \${_step} \"\${_path}\" RESULT_VARIABLE _result)
        if(NOT _result EQUAL 0)
          message(FATAL_ERROR \"brantel: \${_step} failed on \${_path} (install as root)\")
        endif()
      endforeach()
    endif()
  ")
endif()

set(CPACK_PACKAGE_NAME brantel)
set(CPACK_PACKAGE_VENDOR "brantel developers")
set(CPACK_PACKAGE_CONTACT "${BRANTEL_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "console client and server over raw Ethernet frames")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"brantel connects the terminal to a numbered text console offered by a
console server on the same Ethernet segment. The console travels in
Ethernet frames of EtherType 0x6811, without IP. brantel-server offers
programs run on pseudo-terminals and serial lines as such consoles, with
per-console logs and a systemd unit (not enabled); it has no
authentication of its own.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS libcap2-bin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# The maintainer scripts, put together from the snippets in cmake/debian/
# as debhelper puts its own together: the unit's (dh_installsystemd's
# form) when the server is built, the capability grant with BRANTEL_SETCAP.
set(BRANTEL_CLIENT ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/brantel)
set(_snippets)
if(TARGET brantel-server)
  list(APPEND _snippets postinst-systemd prerm-systemd postrm-systemd)
endif()
if(BRANTEL_SETCAP)
  list(APPEND _snippets postinst-capabilities postrm-capabilities)
  # The grant is the point of this build: groupadd (passwd) and setcap
  # (libcap2-bin) must be there.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, passwd")
  unset(CPACK_DEBIAN_PACKAGE_SUGGESTS)
endif()

set(_control_extra)
set(_debian ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(REMOVE ${_debian}/postinst ${_debian}/prerm ${_debian}/postrm)
foreach(_script postinst prerm postrm)
  set(_text)
  # The grant before the unit's part in postinst; the reverse on the way out.
  set(_order systemd capabilities)
  if(_script STREQUAL postinst)
    set(_order capabilities systemd)
  endif()
  foreach(_part IN LISTS _order)
    if("${_script}-${_part}" IN_LIST _snippets)
      file(READ ${PROJECT_SOURCE_DIR}/cmake/debian/${_script}-${_part} _snippet)
      string(CONFIGURE "${_snippet}" _snippet @ONLY)
      string(APPEND _text "${_snippet}")
    endif()
  endforeach()
  if(_text)
    file(WRITE ${_debian}/${_script}
         "#!/bin/sh\n# ${_script} of the brantel package, made by cmake/packaging.cmake.\nset -e\n\n${_text}\nexit 0\n")
    file(CHMOD ${_debian}/${_script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND _control_extra ${_debian}/${_script})
  endif()
endforeach()

if(TARGET brantel-server)
  set(_conffiles ${_debian}/conffiles)
  file(WRITE ${_conffiles}
       "/etc/brantel/brantel-server.conf\n/etc/default/brantel-server\n/etc/logrotate.d/brantel-server\n")
  list(APPEND _control_extra ${_conffiles})
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_control_extra})

include(CPack)
