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
<context>
    <name>AiAnalysisService</name>
    <message>
        <source>startAnalysis 开始，提供方=%1</source>
        <translation>startAnalysis started, provider=%1</translation>
    </message>
    <message>
        <source>缺少文字稿，中止 AI 分析</source>
        <translation>No transcript; AI analysis aborted</translation>
    </message>
    <message>
        <source>缺少文字稿，无法进行分析。</source>
        <translation>No transcript available; cannot run analysis.</translation>
    </message>
    <message>
        <source>正在调用 AI 分析文字稿…</source>
        <translation>Calling AI to analyze transcript…</translation>
    </message>
    <message>
        <source>使用 ProjectContext 文字稿，长度=%1 字符</source>
        <translation>Using the project transcript, length=%1 characters</translation>
    </message>
    <message>
        <source>分析结果属于之前导入的视频，已丢弃。</source>
        <translation>The analysis result belongs to a previously imported video and was discarded.</translation>
    </message>
    <message>
        <source>模型返回的片段均超出视频时长或无效，回退为整段视频一条</source>
        <translation>All clips returned by the model are past the video&apos;s end or invalid; falling back to one full-video clip</translation>
    </message>
    <message>
        <source>分析成功，生成 ClipInfo 数量=%1</source>
        <translation>Analysis succeeded, clips created=%1</translation>
    </message>
    <message>
        <source>分析完成，找到 %1 个推荐片段</source>
        <translation>Analysis complete. Found %1 recommended clips.</translation>
    </message>
    <message>
        <source>分析失败: %1</source>
        <translation>Analysis failed: %1</translation>
    </message>
    <message>
        <source>时长校验：原片段数=%1，裁剪到视频长度后=%2（视频时长=%3 s）</source>
        <translation>Duration check: clips before=%1, after fitting to the video=%2 (video duration=%3 s)</translation>
    </message>
    <message>
        <source>整段视频</source>
        <translation>Full video</translation>
    </message>
    <message>
        <source>与当前视频时长对齐的整条素材（无有效子片段时的回退）。</source>
        <translation>Full material aligned to the current video duration (fallback when no valid sub-clips exist).</translation>
    </message>
</context>
<context>
    <name>ApiService</name>
    <message>
        <source>Qt错误码=%1，描述=%2</source>
        <translation>Qt error code=%1, description=%2</translation>
    </message>
    <message>
        <source>，HTTP %1 %2</source>
        <translation>, HTTP %1 %2</translation>
    </message>
    <message>
        <source>服务端接口不存在（HTTP 404，%1）。请确认 TOVALY_API_BASE_URL 指向已部署的 Cloud Functions（示例末尾含 /api）。</source>
        <translation>Server endpoint not found (HTTP 404, %1). Make sure TOVALY_API_BASE_URL points to the deployed Cloud Functions (the URL should end with /api).</translation>
    </message>
    <message>
        <source>连接被拒绝（%1）。</source>
        <translation>Connection refused (%1).</translation>
    </message>
    <message>
        <source>连接被远端提前关闭（%1）。服务端 /healthz 正常时，多为网络链路不稳定或 Cloud Function/大模型处理中断。请查看调试日志中的 ai_analyze_network_error 事件，并在 Firebase Functions 日志中按时间检索；可稍后重试，或改用 DeepSeek 直连、检查代理/VPN。</source>
        <translation>The remote host closed the connection (%1). When /healthz is healthy, this is usually an unstable network path or an interrupted Cloud Function / model request. Check the ai_analyze_network_error event in the debug log and search the Firebase Functions logs by time. Retry later, try DeepSeek directly, or check your proxy/VPN.</translation>
    </message>
    <message>
        <source>无法解析主机名（%1）。请检查 DNS 与网络。</source>
        <translation>Could not resolve the host name (%1). Check DNS and your network.</translation>
    </message>
    <message>
        <source>网络请求超时或被中断（%1）。调用大模型接口时响应常超过 30 秒；本应用已对 AI 分析使用约 3 分钟传输超时。若仍失败请检查网络、代理、防火墙，并可在「设置 → 调试日志」中查看详情。</source>
        <translation>The network request timed out or was interrupted (%1). Large-model calls often take more than 30 seconds; this app allows about 3 minutes for AI analysis. If it still fails, check your network, proxy, and firewall, and see Settings → Debug Log for details.</translation>
    </message>
    <message>
        <source>SSL 握手失败（%1）。请检查系统时间、代理或中间人证书。</source>
        <translation>SSL handshake failed (%1). Check the system clock, proxy, or a TLS-intercepting certificate.</translation>
    </message>
    <message>
        <source>网络请求失败（%1）。</source>
        <translation>Network request failed (%1).</translation>
    </message>
    <message>
        <source>检测到上一条 AI 请求仍在进行，先中断旧请求再发起新请求</source>
        <translation>The previous AI request is still running; aborting it before starting the new one</translation>
    </message>
    <message>
        <source>未登录或登录已失效：请先使用 Google 登录后再进行 AI 分析。</source>
        <translation>Not signed in, or the session has expired. Sign in with Google before running AI analysis.</translation>
    </message>
    <message>
        <source>未配置云端分析地址：请设置环境变量 TOVALY_API_BASE_URL
示例：</source>
        <translation>Cloud analysis URL is not configured. Set the TOVALY_API_BASE_URL environment variable.
Example: </translation>
    </message>
    <message>
        <source>DeepSeek API Key 未设置，请在「设置 → 基础设置」中填写</source>
        <translation>DeepSeek API Key is not set. Enter it in Settings → Preferences.</translation>
    </message>
    <message>
        <source>内部错误：无法创建网络请求</source>
        <translation>Internal error: could not create the network request.</translation>
    </message>
    <message>
        <source>开始请求 %1 attempt=%2 url=%3 源时长=%4 s 文字稿=%5 字符 传输超时=%6 ms</source>
        <translation>Request started %1 attempt=%2 url=%3 source duration=%4 s transcript=%5 characters transfer timeout=%6 ms</translation>
    </message>
    <message>
        <source>AI 请求超过硬超时 %1 ms，主动 abort</source>
        <translation>AI request exceeded the hard timeout of %1 ms; aborting</translation>
    </message>
    <message>
        <source>检测到可重试的网络错误，1.5 秒后自动重试（attempt=1）</source>
        <translation>Retryable network error detected; retrying automatically in 1.5 seconds (attempt=1)</translation>
    </message>
    <message>
        <source>检测到超时/取消，当前 AI 请求已结束，可直接重试</source>
        <translation>Timeout or cancellation detected; the AI request has ended and can be retried right away</translation>
    </message>
    <message>
        <source>请求失败 attempt=%1 elapsed_ms=%2：%3</source>
        <translation>Request failed attempt=%1 elapsed_ms=%2: %3</translation>
    </message>
    <message>
        <source>响应体(前512字节): %1</source>
        <translation>Response body (first 512 bytes): %1</translation>
    </message>
    <message>
        <source>%1

AI 请求已自动中断，请直接重试「开始生成推荐片段」（无需重启应用）。</source>
        <translation>%1

The AI request was stopped automatically. Retry Generate Recommended Clips. You do not need to restart the app.</translation>
    </message>
    <message>
        <source>%1

已自动重试 1 次仍失败，请检查网络或 Firebase 日志。</source>
        <translation>%1

Retried once automatically and it still failed. Check your network or the Firebase logs.</translation>
    </message>
    <message>
        <source>收到响应 attempt=%1 elapsed_ms=%2 http=%3 字节数=%4</source>
        <translation>Response received attempt=%1 elapsed_ms=%2 http=%3 bytes=%4</translation>
    </message>
    <message>
        <source>JSON 顶层解析失败: %1</source>
        <translation>Top-level JSON parsing failed: %1</translation>
    </message>
    <message>
        <source>JSON 解析失败: %1</source>
        <translation>JSON parsing failed: %1</translation>
    </message>
    <message>
        <source>提取片段失败: %1</source>
        <translation>Extracting clips failed: %1</translation>
    </message>
    <message>
        <source>解析成功 attempt=%1 片段数=%2</source>
        <translation>Parsed successfully attempt=%1 clips=%2</translation>
    </message>
    <message>
        <source>AI 返回的裁剪方案无法解析为 JSON 数组</source>
        <translation>AI-returned clip plan cannot be parsed as a JSON array</translation>
    </message>
    <message>
        <source>片段 JSON 解析失败: %1，原文前 280 字符: %2</source>
        <translation>Clip JSON parsing failed: %1, first 280 characters of the text: %2</translation>
    </message>
    <message>
        <source>AI 未返回有效候选结果</source>
        <translation>AI did not return valid candidate results</translation>
    </message>
    <message>
        <source>AI 返回结果中无内容</source>
        <translation>AI response contains no content</translation>
    </message>
    <message>
        <source>DeepSeek API 返回错误</source>
        <translation>DeepSeek API returned an error</translation>
    </message>
    <message>
        <source>AI 未返回有效结果</source>
        <translation>AI did not return valid results</translation>
    </message>
    <message>
        <source>登录状态无效或已过期，请重新使用 Google 登录后再试。</source>
        <translation>Your sign-in is invalid or expired. Sign in with Google again and retry.</translation>
    </message>
    <message>
        <source>文字稿过长，无法提交分析。</source>
        <translation>The transcript is too long to analyze.</translation>
    </message>
    <message>
        <source>服务端可用模型都调用失败，请稍后重试或调整模型顺序。</source>
        <translation>Every available model on the server failed. Retry later or change the model order.</translation>
    </message>
    <message>
        <source>服务端未配置 AI 代理密钥，请联系管理员。</source>
        <translation>The server has no AI proxy key configured. Contact the administrator.</translation>
    </message>
    <message>
        <source>AI 代理鉴权失败（HTTP 401），请重新登录。</source>
        <translation>AI proxy authentication failed (HTTP 401). Please sign in again.</translation>
    </message>
    <message>
        <source>AI 分析接口不存在（HTTP 404）。请确认 TOVALY_API_BASE_URL 指向已部署的 Cloud Functions。</source>
        <translation>The AI analysis endpoint was not found (HTTP 404). Make sure TOVALY_API_BASE_URL points to the deployed Cloud Functions.</translation>
    </message>
    <message>
        <source>提交内容过大（HTTP 413）。</source>
        <translation>The request is too large (HTTP 413).</translation>
    </message>
    <message>
        <source>AI 代理返回错误（HTTP %1）。</source>
        <translation>The AI proxy returned an error (HTTP %1).</translation>
    </message>
    <message>
        <source>AI 代理或服务端暂时不可用（HTTP %1），请稍后重试。</source>
        <translation>The AI proxy or server is temporarily unavailable (HTTP %1). Please retry later.</translation>
    </message>
</context>
<context>
    <name>VideoImporter</name>
    <message>
        <source>开始导入: %1</source>
        <translation>Starting import: %1</translation>
    </message>
    <message>
        <source>失败：文件不存在</source>
        <translation>Failed: file does not exist</translation>
    </message>
    <message>
        <source>文件不存在: %1</source>
        <translation>File does not exist: %1</translation>
    </message>
    <message>
        <source>失败：扩展名不支持 .%1</source>
        <translation>Failed: unsupported extension .%1</translation>
    </message>
    <message>
        <source>不支持的格式: .%1
支持的格式: MP4, MOV, MKV, AVI, WebM</source>
        <translation>Unsupported format: .%1
Supported formats: MP4, MOV, MKV, AVI, WebM</translation>
    </message>
    <message>
        <source>失败：文件大小为 0</source>
        <translation>Failed: file size is 0</translation>
    </message>
    <message>
        <source>文件为空: %1</source>
        <translation>File is empty: %1</translation>
    </message>
    <message>
        <source>写入上下文，阶段=Importing</source>
        <translation>Writing context, stage=Importing</translation>
    </message>
    <message>
        <source>导入成功(ffprobe): %1，%2</source>
        <translation>Import succeeded (ffprobe): %1, %2</translation>
    </message>
    <message>
        <source>导入成功(回退): %1，大小=%2 字节，时长=%3 秒（%4）</source>
        <translation>Import succeeded (fallback): %1, size=%2 bytes, duration=%3 seconds (%4)</translation>
    </message>
    <message>
        <source>无精确探测</source>
        <translation>No precise probing</translation>
    </message>
    <message>
        <source>导入成功: %1 (%2 MB)</source>
        <translation>Import succeeded: %1 (%2 MB)</translation>
    </message>
    <message>
        <source>未找到 ffprobe</source>
        <translation>ffprobe was not found.</translation>
    </message>
    <message>
        <source>ffprobe 超时</source>
        <translation>ffprobe timed out.</translation>
    </message>
    <message>
        <source>ffprobe 退出码=%1: %2</source>
        <translation>ffprobe exited with code %1: %2</translation>
    </message>
    <message>
        <source>JSON 解析失败: %1</source>
        <translation>JSON parsing failed: %1</translation>
    </message>
    <message>
        <source>ffmpeg 探测超时</source>
        <translation>ffmpeg probe timed out.</translation>
    </message>
    <message>
        <source>ffmpeg stderr 无 Duration</source>
        <translation>ffmpeg stderr did not contain a duration.</translation>
    </message>
</context>
<context>
    <name>VideoExportService</name>
    <message>
        <source>忽略重复启动：导出任务正在执行</source>
        <translation>Ignoring duplicate start: export task already running</translation>
    </message>
    <message>
        <source>快速裁剪条件不满足（比例、字幕、水印或模糊背景），改用精确重编码</source>
        <translation>Fast crop requirements are not met (aspect ratio, subtitles, watermark, or blur background). Using precise re-encode.</translation>
    </message>
    <message>
        <source>导出文件夹不可写: %1</source>
        <translation>Export folder is not writable: %1</translation>
    </message>
    <message>
        <source>无法创建临时目录</source>
        <translation>Failed to create temporary directory</translation>
    </message>
    <message>
        <source>批量导出开始: %1 个片段, 模式=%2, 比例=%3, 输出=%4x%5, 目录=%6</source>
        <translation>Batch export started: %1 clips, mode=%2, ratio=%3, output=%4x%5, directory=%6</translation>
    </message>
    <message>
        <source>精确</source>
        <translation>Precise</translation>
    </message>
    <message>
        <source>快速</source>
        <translation>Fast</translation>
    </message>
    <message>
        <source>开始导出 %1 个片段…</source>
        <translation>Starting export of %1 clip(s)…</translation>
    </message>
    <message>
        <source>正在导出 %1/%2: %3</source>
        <translation>Exporting %1/%2: %3</translation>
    </message>
    <message>
        <source>片段 %1: %2 %3</source>
        <translation>Clip %1: %2 %3</translation>
    </message>
    <message>
        <source>FFmpeg 进程错误: %1</source>
        <translation>FFmpeg process error: %1</translation>
    </message>
    <message>
        <source>无法启动 ffmpeg: %1</source>
        <translation>Failed to start ffmpeg: %1</translation>
    </message>
    <message>
        <source>片段 %1 导出失败 (exit=%2): %3</source>
        <translation>Clip %1 export failed (exit=%2): %3</translation>
    </message>
    <message>
        <source>片段 %1 导出成功: %2 (%3 KB)</source>
        <translation>Clip %1 export succeeded: %2 (%3 KB)</translation>
    </message>
    <message>
        <source>已删除未完成的导出文件: %1</source>
        <translation>Removed incomplete export file: %1</translation>
    </message>
    <message>
        <source>无法删除未完成的导出文件: %1</source>
        <translation>Could not remove incomplete export file: %1</translation>
    </message>
    <message>
        <source>导出完成: %1 成功</source>
        <translation>Export complete: %1 succeeded</translation>
    </message>
    <message>
        <source>, %1 失败</source>
        <translation>, %1 failed</translation>
    </message>
    <message>
        <source>导出已取消</source>
        <translation>Export cancelled</translation>
    </message>
</context>
<context>
    <name>ThumbnailService</name>
    <message>
        <source>未配置 FFmpeg，无法生成缩略图</source>
        <translation>FFmpeg not configured, cannot generate thumbnails</translation>
    </message>
    <message>
        <source>生成缩略图: 间隔=%1s, 尺寸=%2x%3, 预计=%4帧</source>
        <translation>Generating thumbnails: interval=%1s, size=%2x%3, estimated=%4 frames</translation>
    </message>
    <message>
        <source>正在生成缩略图时间轴…</source>
        <translation>Generating thumbnail timeline…</translation>
    </message>
    <message>
        <source>FFmpeg 进程错误: %1</source>
        <translation>FFmpeg process error: %1</translation>
    </message>
    <message>
        <source>无法启动 ffmpeg</source>
        <translation>Failed to start ffmpeg</translation>
    </message>
    <message>
        <source>FFmpeg 缩略图生成失败 (exit=%1)</source>
        <translation>FFmpeg thumbnail generation failed (exit=%1)</translation>
    </message>
    <message>
        <source>缩略图生成完成: %1 帧</source>
        <translation>Thumbnail generation complete: %1 frames</translation>
    </message>
    <message>
        <source>缩略图就绪（%1 帧）</source>
        <translation>Thumbnails ready (%1 frames)</translation>
    </message>
</context>
</TS>
