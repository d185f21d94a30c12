# The user guide: docs/user-guide.md rendered by orvowave-guide-pdf into the folder "Help"
# beside a program, where the program's menu "User guide" looks for it.
function(orvo_user_guide program_target)
  # An OUTPUT may not name a target's folder by generator expression, so the folder is taken
  # from the target's properties: the one $<TARGET_FILE_DIR:program_target> gives.
  get_target_property(program_dir ${program_target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT program_dir)
    get_target_property(program_dir ${program_target} BINARY_DIR)
  endif()
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    string(APPEND program_dir "/$<CONFIG>")
  endif()
  set(guide_source ${PROJECT_SOURCE_DIR}/docs/user-guide.md)
  set(guide_pdf ${program_dir}/Help/OrvoWave-UserGuide.pdf)
  file(GLOB guide_images CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/images/*.png)
  add_custom_command(
    OUTPUT ${guide_pdf}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${program_dir}/Help
    COMMAND orvowave-guide-pdf ${guide_source} ${guide_pdf}
    DEPENDS ${guide_source} ${guide_images} orvowave-guide-pdf
    COMMENT "User guide ${guide_pdf}"
    VERBATIM)
  add_custom_target(${program_target}_user_guide ALL DEPENDS ${guide_pdf})
endfunction()
