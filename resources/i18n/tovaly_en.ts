<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>AppSettings</name>
    <message>
        <source>已检测到安装目录内的语音转写组件（与 Tovaly 同级的 tools、models 文件夹），可直接使用「开始生成推荐片段」，无需手动配置路径。</source>
        <translation>Transcription components detected in the installation directory (tools and models folders alongside Tovaly). You can use Generate Recommended Clips directly without manual configuration.</translation>
    </message>
    <message>
        <source>未检测到内置组件。请安装官方完整包；若自行编译运行，请将 ffmpeg、whisper-cli 与模型按 bundle/README.md 放入程序目录，或勾选下方「自定义路径」。</source>
        <translation>No bundled components detected. Install the official full package; if you build it yourself, place ffmpeg, whisper-cli and a model in the program directory as described in bundle/README.md, or tick Custom paths below.</translation>
    </message>
    <message>
        <source>（未就绪）</source>
        <translation>(not ready)</translation>
    </message>
    <message>
        <source>FFmpeg：%1
Whisper：%2
模型：%3</source>
        <translation>FFmpeg: %1
Whisper: %2
Model: %3</translation>
    </message>
    <message>
        <source>当前无法启动语音转写。

若使用官方安装包：请确认安装目录下存在 tools\ffmpeg.exe、tools\whisper-cli.exe（或 main.exe）以及 models 下的 ggml 模型文件。

若自行编译：请将上述文件按项目 bundle/README.md 说明放入生成目录，或在「设置 → 基础设置」中勾选「自定义路径」并指定 FFmpeg、Whisper 与模型。</source>
        <translation>Cannot start transcription.

If you use the official installer: make sure the installation directory contains tools\ffmpeg.exe, tools\whisper-cli.exe (or main.exe) and a ggml model file under models.

If you build it yourself: place these files in the build output directory as described in the project&apos;s bundle/README.md, or tick Custom paths under Settings → Basic Settings and choose FFmpeg, Whisper and the model.</translation>
    </message>
</context>
</TS>
