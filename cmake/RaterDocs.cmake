# rater's man pages, written at build time from rater's own --help by
# help2man (rater.1 and rater-COMMAND.1, cmake/rater-man.sh), and its bash
# completion (cmake/rater.bash-completion, which reads rater's --help when
# completing), installed in share/man/man1 and share/bash-completion/completions.
find_program(RATING_HELP2MAN help2man)
if(RATING_HELP2MAN)
  set(rater_man_dir ${PROJECT_BINARY_DIR}/man)
  # A sanitizer build's rater is run too: its leak report at exit is not wanted here.
  add_custom_command(
    OUTPUT ${rater_man_dir}/stamp
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${CMAKE_CURRENT_LIST_DIR}/rater-man.sh $<TARGET_FILE:rater> ${RATING_HELP2MAN} ${rater_man_dir}
    DEPENDS rater ${CMAKE_CURRENT_LIST_DIR}/rater-man.sh
    COMMENT "Writing rater's man pages from its --help"
    VERBATIM)
  add_custom_target(rater_man ALL DEPENDS ${rater_man_dir}/stamp)
  install(DIRECTORY ${rater_man_dir}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime
          FILES_MATCHING PATTERN "*.1")
else()
  message(WARNING "rating: help2man was not found; rater's man pages are not built (install help2man)")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/rater.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME rater COMPONENT runtime)
