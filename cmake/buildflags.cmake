# Hardening as Debian builds its packages: the flags of dpkg-buildflags with
# hardening=+all (stack protector, fortified functions, -z relro -z now, PIE
# where the compiler does not make it already), for every normal and package
# build on a machine that has dpkg-buildflags (Debian package dpkg-dev).
# Sanitizer and fuzzing builds go without: their runtimes bring checks of
# their own, and fortified functions would hide overflows from them.
#
# The build type keeps deciding optimisation and debug information, so -O
# and -g are left out; so is the file-prefix map, which names the source
# directory and would keep ccache from sharing objects between checkouts
# (the packaged programs are stripped and name no source file). Fortified
# functions need an optimising build: a Debug build goes without them, as
# glibc warns there and warnings are errors.
option(BRANTEL_HARDENING "Compile and link with the hardening flags of dpkg-buildflags" ON)

if(BRANTEL_HARDENING AND NOT BRANTEL_SANITIZE AND NOT BRANTEL_FUZZ)
  find_program(BRANTEL_DPKG_BUILDFLAGS dpkg-buildflags)
  if(BRANTEL_DPKG_BUILDFLAGS)
    # An administrator's own DEB_BUILD_MAINT_OPTIONS, after ours, still wins.
    set(_options "hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}")
    set(_hardening)
    foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${_options}"
                ${BRANTEL_DPKG_BUILDFLAGS} --get ${_kind}
        OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _result)
      if(NOT _result EQUAL 0)
        message(FATAL_ERROR "brantel: dpkg-buildflags --get ${_kind} failed (${_result})")
      endif()
      separate_arguments(_flags UNIX_COMMAND "${_flags}")
      list(FILTER _flags EXCLUDE REGEX "^-(O.*|g.*|f(file|debug|macro)-prefix-map=.*)$")
      set(_${_kind} ${_flags})
      list(APPEND _hardening ${_flags})
    endforeach()
    if(_CPPFLAGS)
      add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${_CPPFLAGS}>")
    endif()
    add_compile_options(${_CXXFLAGS})
    add_link_options(${_LDFLAGS})
    list(JOIN _hardening " " _hardening)
    message(STATUS "brantel: hardening flags from dpkg-buildflags: ${_hardening}")
  else()
    message(STATUS "brantel: dpkg-buildflags not found (Debian package dpkg-dev), building without its hardening flags")
  endif()
endif()
