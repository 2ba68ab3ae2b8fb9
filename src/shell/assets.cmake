# vorn_asset_table(OUT DIR): generates the C++ asset table OUT from every file under DIR with
# vorn_assetgen (the shell's build tool), again whenever a file there changes.
if(NOT COMMAND vorn_asset_table)
  function(vorn_asset_table out dir)
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${dir}/*)
    add_custom_command(OUTPUT ${out}
      COMMAND vorn_assetgen ${dir} ${out}
      DEPENDS vorn_assetgen ${inputs}
      COMMENT "Compressing the front-end assets of ${dir}"
      VERBATIM)
  endfunction()
endif()
