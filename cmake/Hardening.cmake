# The flags Debian builds its packages with (dpkg-buildflags, hardening=+all), on every build
# this project makes, not only the package's: a service that reads files other programs drop
# should not depend on how it was built to get a stack protector and a read-only GOT.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

target_compile_options(tavelmor_options INTERFACE
  -fstack-protector-strong -Wformat -Werror=format-security)
target_link_options(tavelmor_options INTERFACE -Wl,-z,relro -Wl,-z,now)

# _FORTIFY_SOURCE needs an optimising build (at -O0 glibc warns and checks nothing), and a
# sanitizer build checks the same calls itself and more precisely.
string(TOUPPER "${CMAKE_BUILD_TYPE}" tavelmor_build_type)
string(FIND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${tavelmor_build_type}}" "-fsanitize" tavelmor_sanitized)
if(tavelmor_sanitized EQUAL -1)
  target_compile_definitions(tavelmor_options INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
