# The serial line layer: the pure mapping and write logic, the real layer on
# pseudo-terminals, and the thread class with its synchronised call.
corvane_test(comm_tests
  SOURCES comm_names_test.cpp comm_termios_test.cpp comm_write_test.cpp comm_events_test.cpp
          comm_pty_test.cpp
  LIBS corvane_platform)

corvane_test(thread_tests
  SOURCES thread_test.cpp
  LIBS corvane_platform)
