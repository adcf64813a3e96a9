#!/usr/bin/env python3
"""Writes the seeds of each harness (fuzz/seeds/NAME/) and the crafted inputs beside them: long
structures (deep nesting, many repeated tags) that a fuzzer does not reach within its length
limits by itself. Run from anywhere; it rewrites the files it owns."""
import base64
import json
import os
import shutil
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, '..', '..', 'tests', 'fixtures')


def write(harness, name, data):
    folder = os.path.join(HERE, harness)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode('utf-8')
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def copy(harness, fixture, name=None):
    folder = os.path.join(HERE, harness)
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(os.path.join(FIXTURES, fixture),
                    os.path.join(folder, name or os.path.basename(fixture)))


def nested(depth, inner='0'):
    return '[' * depth + inner + ']' * depth


def deep_member(depth):
    """An object whose first member is nested deep and a second member follows it."""
    return '{"a":' + nested(depth - 1) + ',"b":0}'


def chunk(kind, data):
    body = kind + data
    return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)


def png(*chunks):
    ihdr = struct.pack('>IIBBBBB', 1, 1, 8, 6, 0, 0, 0)
    idat = zlib.compress(b'\0\0\0\0\0')
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + b''.join(chunks) +
            chunk(b'IDAT', idat) + chunk(b'IEND', b''))


card = {'spec': 'chara_card_v2', 'spec_version': '2.0',
        'data': {'name': 'Ann', 'description': 'd', 'personality': 'p', 'scenario': 's',
                 'first_mes': 'Hello', 'mes_example': '<START>', 'alternate_greetings': ['Hi'],
                 'character_book': {'entries': [{'keys': ['k'], 'content': 'c'}]}}}
card_text = json.dumps(card)

# Card pictures: the test fixtures, and a compressed chunk of 10 KB whose card nests millions deep.
for fixture in ['v2_chara.png', 'ztxt_card.png', 'itxt_card.png', 'exif_card.png',
                'v3_ccv3_and_chara.png', 'no_card.png', 'truncated_last_chunk.png']:
    copy('card_png', os.path.join('cards', fixture))
bomb = ('{"spec":"chara_card_v2","data":{"x":' + nested(4_000_000) + ',"name":"Deep"}}').encode()
write('card_png', 'crafted-deep-card-ztxt.png',
      png(chunk(b'zTXt', b'chara\0\0' + zlib.compress(base64.b64encode(bomb), 9))))

write('card_json', 'v2.json', card_text)
write('card_json', 'v1.json', json.dumps(card['data']))
write('card_json', 'crafted-deep-member.json', deep_member(20000))
write('card_json', 'crafted-deep-data.json',
      '{"data":{"x":' + nested(20000) + ',"name":"Deep"}}')

# Event streams: the piece lengths come from the end of the input.
write('sse_stream', 'openai.txt',
      'data: {"choices":[{"delta":{"content":"Hi"}}]}\n\ndata: [DONE]\n\n\x01\x05\x09')
write('sse_stream', 'fields.txt',
      '\ufeff: comment\r\nevent: message\r\nid: 7\r\ndata: a\r\ndata: b\r\n\r\nretry: 10\rdata: c\n\x02\x03')
write('sse_stream', 'crafted-many-lines.txt', 'data: x\n' * 4000 + '\n\x01')

# Message texts.
write('message_document', 'markdown.md',
      '# Title\n\n**bold** *it* `code` [a](https://x.example)\n\n- a\n  - b\n\n> q\n\n'
      '```py\nx = 1\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n![i](rel://image_cache/a.png)\n')
write('message_document', 'tags.txt',
      'before<think>reasoning</think>after <details><summary>s</summary>body '
      '<details>inner</details></details> ^^recall slice 3^^ <StatusBlock>x</StatusBlock>')
write('message_document', 'crafted-quotes-8000-deep.md', '>' * 8000 + 'x')
write('message_document', 'crafted-quotes-in-a-row.md', '> a\n\n' * 8000)
write('message_document', 'crafted-lists-8000-deep.md', '- ' * 8000 + 'x')
write('message_document', 'crafted-code-blocks-in-a-row.md', '```\nx\n```\n\n' * 3000)
write('message_document', 'crafted-details-unclosed.txt', '<details>' * 7000)
write('message_document', 'crafted-details-closed-first.txt', '</details>' * 3000 + '<details>' * 3000)

# Pages.
write('page_markdown', 'page.html',
      '<html><head><title>T</title></head><body><nav>menu</nav><main><h1>H</h1><p>Text '
      '<a href="/x">link</a> <b>bold</b></p><ul><li>a<ul><li>b</li></ul></li></ul>'
      '<table><tr><th>a</th></tr><tr><td>1</td></tr></table><pre><code>x</code></pre>'
      '<img src="a.png" alt="A"></main></body></html>')
write('page_markdown', 'crafted-divs-20000-deep.html', '<div>' * 20000 + 'x')
write('page_markdown', 'crafted-lists-5000-deep.html', '<ul><li>' * 5000 + 'x')
write('page_markdown', 'crafted-quotes-5000-deep.html', '<blockquote>' * 5000 + 'x')

# Imports.
for fixture in ['three_prompts.json', 'preset.json', 'odd_types.json', 'legacy_values.json']:
    copy('prompt_import', os.path.join('prompts', fixture))
write('prompt_import', 'crafted-deep-member.json',
      '{"x":' + nested(20000) + ',"prompts":[]}')
for fixture in ['api_off_role_on.json', 'bad_pattern_then_next.json', 'depth_1_to_2.json']:
    copy('regex_import', os.path.join('regex', fixture))
write('regex_import', 'crafted-deep-member.json', '{"x":' + nested(20000) + ',"rules":[]}')
write('regex_import', 'crafted-deep-list.json', nested(20000, '{}'))
write('api_config_import', 'export.json', json.dumps(
    {'type': 'api_config', 'version': 1,
     'data': {'name': 'n', 'provider': 'openai', 'baseUrl': 'https://api.example/v1',
              'model': 'm', 'apiKey': 'sk-x', 'temperature': 0.7}}))
write('api_config_import', 'bare.json', '{"baseUrl":"https://a.example","model":"m"}')
write('api_config_import', 'qr.txt', 'name=n&baseUrl=https%3A%2F%2Fa.example&model=m')
write('api_config_import', 'crafted-deep-member.json', '{"data":' + nested(20000) + ',"model":"m"}')

# Replies through the filters.
write('reply_filters', 'reply.txt',
      '<think>t</think>Hi "quoted" (aside) 「corner」 \u201cfull\u201d <details><summary>cot'
      '</summary>x</details> ```json\n{"a":[1,2]}\n``` <StatusBlock>s</StatusBlock> '
      '<livepage slug="p">{"k":1}</livepage> \U0001F600')
write('reply_filters', 'crafted-open-braces.txt', '{' * 20000)
write('reply_filters', 'crafted-details-unclosed.txt', '<details>' * 7000)
write('reply_filters', 'crafted-think-unclosed.txt', '<think>' * 7000)
write('reply_filters', 'crafted-quotes-unclosed.txt', '"(' * 10000)
