# ZELVORA_SANITIZE applies to every target in the tree, third-party test code included,
# so that instrumented and uninstrumented code never mix.
if(ZELVORA_SANITIZE)
  string(REPLACE "," ";" _zelvora_san_list "${ZELVORA_SANITIZE}")
  set(_zelvora_san_flags "-fsanitize=${ZELVORA_SANITIZE}" -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_zelvora_san_flags})
  add_link_options("-fsanitize=${ZELVORA_SANITIZE}")
endif()
