# Flags for the project's own targets: strict warnings, and floating point exactly as written
# (no fused multiply-add, no reassociation), because the measures must be bit-exact.
function(miravel_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -ffp-contract=off -fno-fast-math)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS
      MIRAVEL_UPDATE_SITE="${MIRAVEL_UPDATE_SITE}")
  # Debian's hardening flags (dpkg-buildflags with hardening=+all): stack protector, format
  # checks, fortified C library calls (which need the optimiser, so not in Debug builds), and
  # a read-only relocation table resolved at start-up. The compiler already makes PIE.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_compile_options(${target} PRIVATE -fstack-protector-strong -Wformat -Werror=format-security
        $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endif()
endfunction()
