# The unit tests that the Windows test build carries: those that need no Linux
# process control and no stand-in in the same process.
set(QUILLET_WINDOWS_UNIT_TESTS
  archive_layouts_test dsn_mask_test progress_log_test
  record_restore_test run_decisions_test text_test utf8_reencode_test
  vantor_string_test version_test)
