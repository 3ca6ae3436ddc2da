spirelle_test(app_tests
    SOURCES
        app/edit_history_test.cpp
        app/export_test.cpp
        app/image_output_test.cpp
        app/image_text_test.cpp
        app/keep_work_test.cpp
        app/render_worker_test.cpp
        app/render_thread_test.cpp
        app/range_render_test.cpp
        app/sequence_test.cpp
    LIBS spirelle_app spirelle_kernelgen PkgConfig::STB PkgConfig::OPENEXR ZLIB::ZLIB)
# The thread tests compare their images with what spirelle-cli writes.
add_dependencies(app_tests spirelle-cli)
