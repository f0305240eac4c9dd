# The open project: applying a 64-track document beside nlohmann's parse and dump of the same text, and a
# save (with its automatic version) in a project holding 1,000 versions beside one holding none.
if(TARGET zorvane_app_project)
  add_executable(project_bench ${CMAKE_CURRENT_LIST_DIR}/project_bench.cpp)
  target_link_libraries(project_bench PRIVATE zorvane_app_project benchmark::benchmark)
  # The publisher's autosave tick when nothing is due, beside a lock and two clock readings.
  add_executable(project_autosave_bench ${CMAKE_CURRENT_LIST_DIR}/project_autosave_bench.cpp)
  target_link_libraries(project_autosave_bench PRIVATE zorvane_app_project benchmark::benchmark)
endif()
