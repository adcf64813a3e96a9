// The peer of bench_sse's chunk benchmarks: the same 50 MiB of chat-completion events parsed by
// eventsource-parser, the stream cut into 16 KiB pieces.
// Needs: node 20 and eventsource-parser 3.1.1 installed outside this repository, e.g.
//   mkdir /tmp/peer && cd /tmp/peer && npm install eventsource-parser@3.1.1
// Run: node sse_eventsource_parser.mjs /tmp/peer [full|short] [parse|decode]
//   full:   the full chunk object around one short piece of text (BM_SseChatChunks50MB)
//   short:  data: {"choices":[{"delta":{"content":"abcd"}}]} (BM_SseShortChunks50MB)
//   parse:  the pieces are decoded into strings before the clock starts (as a stream decoder
//           would: a character cut in two stays whole); only the parse is timed
//   decode: the 16 KiB byte pieces are decoded inside the timed loop, then parsed
// Prints "events_per_s <n>" over the process's CPU time (as bench_sse's counter is), so that
// time spent waiting for a core on a loaded machine counts for neither.
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(process.argv[2] ?? process.cwd(), 'package.json'));
const { createParser } = require('eventsource-parser');
const shape = process.argv[3] ?? 'full';
const mode = process.argv[4] ?? 'parse';

const pieces = [' the', ' lighthouse', ',', ' keeper', ' said', '。', ' 你好', '\\n\\n', ' and',
    ' then'];
const head = 'data: {"id":"chatcmpl-9Xq2vLrT4mB8sKp1ZwYh6nDf3GcE","object":' +
    '"chat.completion.chunk","created":1717171717,"model":"gpt-4o-mini-2024-07-18",' +
    '"system_fingerprint":"fp_0ba0d124f1","choices":[{"index":0,"delta":{"content":"';
const tail = '"},"logprobs":null,"finish_reason":null}]}\n\n';
const shortEvent = Buffer.from('data: {"choices":[{"delta":{"content":"abcd"}}]}\n\n');
// Built as bytes, as bench_sse does (its size counts UTF-8 bytes).
const target = 50 * 1024 * 1024;
const parts = [];
let size = 0;
for (let i = 0; size < target; ++i) {
    const event = shape === 'short' ? shortEvent : Buffer.from(head + pieces[i % 10] + tail);
    parts.push(event);
    size += event.length;
}
parts.push(Buffer.from('data: [DONE]\n\n'));
const bytes = Buffer.concat(parts);
const chunks = [];
for (let pos = 0; pos < bytes.length; pos += 16384)
    chunks.push(bytes.subarray(pos, Math.min(pos + 16384, bytes.length)));
const predecoder = new TextDecoder();
const reads = chunks.map((c) => predecoder.decode(c, { stream: true }));

let events = 0;
let totalMs = 0;
let runs = 0;
while (totalMs < 2000 || runs < 3) {
    let n = 0;
    const start = process.cpuUsage();
    const parser = createParser({ onEvent: (e) => { n += 1; } });
    if (mode === 'decode') {
        const decoder = new TextDecoder();
        for (const chunk of chunks)
            parser.feed(decoder.decode(chunk, { stream: true }));
    } else {
        for (const piece of reads)
            parser.feed(piece);
    }
    parser.reset({ consume: true });
    const used = process.cpuUsage(start);
    totalMs += (used.user + used.system) / 1000;
    events += n;
    ++runs;
}
console.log(`events_per_s ${(events / (totalMs / 1000)).toFixed(0)}`);
