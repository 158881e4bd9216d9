# The settings file: its text rules as pure functions, and the file itself
# in temporary folders, shared by forked processes.
corvane_test(profile_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/profile_test.cpp
  LIBS corvane_platform)
