# Installs the build into a scratch directory and builds the Debian package there, then checks
# that both commands and both man pages are in place and that the package names the TLS library
# it opens at run time. Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -P packaging_check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}/root
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(path bin/scrap bin/scrap-extract share/man/man1/scrap.1 share/man/man1/scrap-extract.1)
  if(NOT EXISTS ${WORK_DIR}/root/usr/${path})
    message(FATAL_ERROR "not installed: /usr/${path}")
  endif()
endforeach()

execute_process(COMMAND cpack --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/package
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${output}")
endif()
file(GLOB packages ${WORK_DIR}/package/*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package, found: ${packages}")
endif()
execute_process(COMMAND dpkg-deb --field ${packages} Depends
                OUTPUT_VARIABLE depends RESULT_VARIABLE status)
foreach(dependency libssl3 zlib1g libre2-9 libpsl5 publicsuffix)
  if(NOT status EQUAL 0 OR NOT depends MATCHES "(^|, )${dependency}(,|\n|$)")
    message(FATAL_ERROR "the package does not depend on ${dependency}: ${depends}")
  endif()
endforeach()
execute_process(COMMAND dpkg-deb --contents ${packages} OUTPUT_VARIABLE contents)
foreach(path bin/scrap bin/scrap-extract share/man/man1/scrap.1 share/man/man1/scrap-extract.1)
  if(NOT contents MATCHES "\\./usr/${path}\n")
    message(FATAL_ERROR "not in the package: /usr/${path}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
