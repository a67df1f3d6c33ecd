# The customer window's translations: translations/orvi_<lang>.ts, kept with lupdate (the target
# `update_translations` refreshes them from the sources of src/ui), built by lrelease into .qm files and
# embedded in the window library under :/i18n/. The host's Linguist tools serve the Windows cross-build too
# (the Qt for Windows has none): find_package finds them through QT_HOST_PATH.
#
# Adding a language: add its code to ORVI_LANGUAGES, build `update_translations` (which creates its .ts
# file), translate every entry. The window speaks every language built in (customer_languages()).
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

set(ORVI_LANGUAGES de fr)
set(ORVI_TRANSLATIONS)
foreach(lang ${ORVI_LANGUAGES})
  list(APPEND ORVI_TRANSLATIONS ${CMAKE_SOURCE_DIR}/translations/orvi_${lang}.ts)
endforeach()
file(GLOB ORVI_TRANSLATED_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/*.cpp ${CMAKE_SOURCE_DIR}/src/ui/*.h)
# -locations none: the .ts files do not change when a line moves; -no-obsolete: a text the code dropped
# leaves the files.
set(ORVI_LUPDATE_OPTIONS -locations none -no-obsolete -no-ui-lines)
qt_add_translations(orvi_ui
  TS_FILES ${ORVI_TRANSLATIONS}
  SOURCES ${ORVI_TRANSLATED_SOURCES}
  RESOURCE_PREFIX /i18n
  LUPDATE_OPTIONS ${ORVI_LUPDATE_OPTIONS})

# Qt's own texts (message-box buttons and the like) in the same languages: qtbase_<lang>.qm, from the
# translations of the Qt the program is built against, else the host's (Debian: qt6-translations-l10n).
# The Windows package carries them in translations/ beside the executables.
set(ORVI_QT_TRANSLATION_DIRS)
if(DEFINED QT6_INSTALL_PREFIX AND DEFINED QT6_INSTALL_TRANSLATIONS)
  list(APPEND ORVI_QT_TRANSLATION_DIRS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS})
endif()
if(QT_HOST_PATH)
  list(APPEND ORVI_QT_TRANSLATION_DIRS ${QT_HOST_PATH}/share/qt6/translations)
endif()
list(APPEND ORVI_QT_TRANSLATION_DIRS /usr/share/qt6/translations)
set(ORVI_QT_TRANSLATION_FILES)
foreach(lang ${ORVI_LANGUAGES})
  set(found)
  foreach(dir ${ORVI_QT_TRANSLATION_DIRS})
    if(NOT found AND EXISTS ${dir}/qtbase_${lang}.qm)
      set(found ${dir}/qtbase_${lang}.qm)
    endif()
  endforeach()
  if(found)
    list(APPEND ORVI_QT_TRANSLATION_FILES ${found})
  elseif(WIN32)
    message(FATAL_ERROR "qtbase_${lang}.qm not found in ${ORVI_QT_TRANSLATION_DIRS}: the package's message "
                        "boxes would stay English (Debian: install qt6-translations-l10n)")
  endif()
endforeach()
