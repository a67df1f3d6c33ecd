# The .ts files are complete and current: lupdate run over the window's sources on copies of them must
# find nothing new (no unfinished entry), nothing the code dropped (no vanished or obsolete entry), and
# leave each copy as it is in translations/ (the files were updated after the last change of a text).
#   cmake -DLUPDATE=<lupdate> -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -P check_translations.cmake
foreach(var LUPDATE SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_translations: ${var} is not set")
  endif()
endforeach()

file(GLOB ts_files ${SOURCE_DIR}/translations/*.ts)
if(NOT ts_files)
  message(FATAL_ERROR "no .ts files in ${SOURCE_DIR}/translations")
endif()
file(GLOB sources ${SOURCE_DIR}/src/ui/*.cpp ${SOURCE_DIR}/src/ui/*.h)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(copies)
foreach(ts ${ts_files})
  get_filename_component(name ${ts} NAME)
  configure_file(${ts} ${WORK_DIR}/${name} COPYONLY)
  list(APPEND copies ${WORK_DIR}/${name})
endforeach()

# Without -no-obsolete: a text the code no longer has stays in the copy, marked vanished.
execute_process(COMMAND ${LUPDATE} -locations none -no-ui-lines -I ${SOURCE_DIR}/src ${sources} -ts ${copies}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${rc}):\n${out}${err}")
endif()

set(problems)
foreach(ts ${ts_files})
  get_filename_component(name ${ts} NAME)
  file(READ ${WORK_DIR}/${name} text)
  foreach(kind unfinished vanished obsolete)
    string(REGEX MATCHALL "<source>[^<]*</source>[^<]*(<comment>[^<]*</comment>[^<]*)?<translation type=\"${kind}\"" hits "${text}")
    foreach(hit ${hits})
      string(REGEX REPLACE "^<source>([^<]*)</source>.*" "\\1" source "${hit}")
      list(APPEND problems "${name}: ${kind}: ${source}")
    endforeach()
    if(NOT hits AND text MATCHES "type=\"${kind}\"")
      list(APPEND problems "${name}: an entry is ${kind}")
    endif()
  endforeach()
  file(READ ${ts} original)
  if(NOT problems AND NOT original STREQUAL text)
    list(APPEND problems "${name}: not current (build the target update_translations and commit the result)")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "The translations are not complete:\n  ${report}\n"
                      "Build the target update_translations, translate every entry in translations/*.ts "
                      "(Qt Linguist, or by hand: remove type=\"unfinished\"), and commit them.")
endif()
message(STATUS "translations complete: ${ts_files}")
