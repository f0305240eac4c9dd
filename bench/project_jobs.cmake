# The project jobs: an archive export and import of 1 GiB of media beside Info-ZIP's zip and unzip, and a
# render job beside the offline mix alone.
if(TARGET zorvane_app_project)
  add_executable(project_jobs_bench ${CMAKE_CURRENT_LIST_DIR}/project_jobs_bench.cpp)
  target_link_libraries(project_jobs_bench PRIVATE zorvane_app_project benchmark::benchmark)
endif()
