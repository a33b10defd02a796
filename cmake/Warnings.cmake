# Flags for the project's own targets: strict warnings, and floating point exactly as written
# (no fused multiply-add, no reassociation), because the measures must be bit-exact.
function(miravel_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -ffp-contract=off -fno-fast-math)
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS
      MIRAVEL_UPDATE_SITE="${MIRAVEL_UPDATE_SITE}")
endfunction()
