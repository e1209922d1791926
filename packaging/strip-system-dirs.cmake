# Run by cpack after it made the Debian package (CPACK_POST_BUILD_SCRIPTS):
# takes the system's directories /opt, /etc/opt and /var/opt out of the
# package's file list. base-files makes them and no package lists them, so a
# package that did would have dpkg remove them on purge. The package keeps
# its own directories beneath them; the archive is rebuilt with ar and tar,
# its members in the order dpkg requires.
set(system_dirs ./opt/ ./etc/opt/ ./var/opt/)
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(dir ${deb} DIRECTORY)
  set(work ${dir}/strip-system-dirs)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  execute_process(COMMAND ar x ${deb} WORKING_DIRECTORY ${work} RESULT_VARIABLE rc)
  file(GLOB control RELATIVE ${work} ${work}/control.tar.*)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${work}/data.tar.gz OR NOT control)
    message(FATAL_ERROR "${deb}: not a package of gzip-compressed archives")
  endif()
  # The data archive is written anew from its unpacked tree, member by member
  # in the original order, without the system's directories.
  file(MAKE_DIRECTORY ${work}/tree)
  execute_process(COMMAND tar -xpzf ../data.tar.gz WORKING_DIRECTORY ${work}/tree RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND tar -tzf data.tar.gz WORKING_DIRECTORY ${work} OUTPUT_VARIABLE members RESULT_VARIABLE rc)
  endif()
  if(rc EQUAL 0)
    string(REPLACE "\n" ";" members "${members}")
    list(REMOVE_ITEM members ${system_dirs} "")
    list(JOIN members "\n" members)
    file(WRITE ${work}/members "${members}\n")
    execute_process(COMMAND tar -czf ../data.tar.gz --format=gnu --no-recursion --owner=0 --group=0 --numeric-owner
      -T ../members WORKING_DIRECTORY ${work}/tree RESULT_VARIABLE rc)
  endif()
  if(rc EQUAL 0)
    execute_process(COMMAND ar rc stripped.deb debian-binary ${control} data.tar.gz
      WORKING_DIRECTORY ${work} RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${deb}: the system's directories could not be taken out")
  endif()
  file(RENAME ${work}/stripped.deb ${deb})
  file(REMOVE_RECURSE ${work})
endforeach()
