# The program's texts: a leaf that every layer with a user-visible text may use.
add_library(pp_messages STATIC Messages.cpp Messages.h)
target_include_directories(pp_messages PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

# The main window, in a library so that the tests drive the real TForm1.
add_library(pp_window STATIC Unit1.cpp Unit1.h Unit1.ui)
set_target_properties(pp_window PROPERTIES AUTOMOC ON AUTOUIC ON)
target_include_directories(pp_window PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pp_window PUBLIC pp_forms pp_imaging pp_photo pp_platform pp_preview pp_messages)

# The application icon, painted at build time at the sizes a desktop asks for.
set(PP_ICON_SIZES 16 24 32 48 256)
set(PP_RESOURCES ${PROJECT_SOURCE_DIR}/resources)
set(PP_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
add_executable(pp-icon-painter ${PP_RESOURCES}/icon_painter.cpp)
target_link_libraries(pp-icon-painter PRIVATE Qt6::Gui)
set_target_properties(pp-icon-painter PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(pp_icon_files)
foreach(size ${PP_ICON_SIZES})
  set(icon ${PP_ICON_DIR}/photo-properties-${size}.png)
  set_source_files_properties(${icon} PROPERTIES GENERATED TRUE QT_RESOURCE_ALIAS ${size}.png)
  list(APPEND pp_icon_files ${icon})
endforeach()
add_custom_command(
  OUTPUT ${pp_icon_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PP_ICON_DIR}
  COMMAND pp-icon-painter ${PP_ICON_DIR} ${PP_ICON_SIZES}
  DEPENDS pp-icon-painter
  COMMENT "Painting the application icon"
  VERBATIM)
# The application object takes every image under :/MAINICON as the window icon.
qt_add_resources(pp_window mainicon PREFIX /MAINICON FILES ${pp_icon_files})

add_executable(photo-properties main.cpp)
target_link_libraries(photo-properties PRIVATE pp_window)

# packaging/ installs the program and the rest of what an installation holds.
foreach(size ${PP_ICON_SIZES})
  install(FILES ${PP_ICON_DIR}/photo-properties-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME photo-properties.png)
endforeach()
