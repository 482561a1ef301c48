# Compile settings shared by every target of the project.
add_library(tovaly_compile_settings INTERFACE)
target_compile_features(tovaly_compile_settings INTERFACE cxx_std_20)
target_compile_definitions(tovaly_compile_settings INTERFACE
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_NO_FOREACH
    QT_DISABLE_DEPRECATED_UP_TO=0x060000)
target_compile_options(tovaly_compile_settings INTERFACE
    -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    $<$<BOOL:${TOVALY_WERROR}>:-Werror>)
