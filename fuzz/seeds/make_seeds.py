#!/usr/bin/env python3
"""Writes the seeds of each harness (fuzz/seeds/NAME/) and the crafted inputs beside them: long
structures (deep nesting, many repeated tags) that a fuzzer does not reach within its length
limits by itself. Run from anywhere; it rewrites the files it owns.

A crafted input is as long as the structure it is about needs (past the bound it tests, a few
times over), no longer: scripts/fuzz runs every seed first, under AddressSanitizer, whose
allocator touches fresh memory at nearly every allocation, with a time-out of 5 seconds. A
seed of some 140,000 page faults took 1 to 2 seconds on an 8-core machine at load 25 and 7.7
on a busy machine whose faults cost more (a virtual machine whose host backs its memory only
when it is first touched): a seed over the time-out ends the run before it fuzzes."""
import base64
import json
import os
import shutil
import hashlib
import hmac
import struct
import subprocess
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
# A card of 20,000 members (209 KB): each member was once looked for among all before it.
write('card_json', 'crafted-20000-keys.json',
      '{"spec":"chara_card_v2","data":{"name":"Many",' +
      ','.join('"k%d":0' % i for i in range(20000)) + '}}')

# A card, then a NUL byte and text that is no JSON: read to its end, never cut short at the NUL;
# and a card led by a byte-order mark, which every JSON reader passes over.
write('card_json', 'crafted-nul-then-text.json', card_text + '\0{not json')
write('card_json', 'crafted-byte-order-mark.json', '\ufeff' + card_text)

# Event streams: the limit and the piece lengths come from the end of the input.
def sse_input(stream, limit, pieces):
    """`stream` parsed with a line limit of `limit` bytes (1 to 512), fed in pieces of the given
    lengths (1 to 64), as fuzz_sse_stream reads its input."""
    tail = bytes((n - 1) for n in reversed(pieces))
    tail += bytes(((limit - 1) & 0xFF, (limit - 1) >> 8, 1))
    return stream.encode('utf-8') + b'\\x' + tail


write('sse_stream', 'openai.txt',
      'data: {"choices":[{"delta":{"content":"Hi"}}]}\n\ndata: [DONE]\n\n\x01\x05\x09')
write('sse_stream', 'fields.txt',
      '\ufeff: comment\r\nevent: message\r\nid: 7\r\ndata: a\r\ndata: b\r\n\r\nretry: 10\rdata: c\n\x02\x03')
write('sse_stream', 'crafted-many-lines.txt', 'data: x\n' * 4000 + '\n\x01')
# A reply that starts well, then sends without a line end; and one whose last event never ends.
write('sse_stream', 'crafted-no-line-end.txt',
      sse_input('data: {"choices":[{"delta":{"content":"Hi"}}]}\n\ndata: ' + 'a' * 65536,
                300, [7, 64, 1, 33]))
write('sse_stream', 'crafted-endless-event.txt',
      sse_input('data: a\n\n' + 'data: x\n' * 8000, 500, [16, 3, 64]))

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
write('message_document', 'crafted-one-long-line.txt', '<LivePage slug="a">' * 27000)
write('message_document', 'crafted-live-pages-between-text.txt',
      'text <LivePage slug="a">{"k":1}</LivePage>\n' * 1500)
write('message_document', 'crafted-long-code-block.md', '```py\n' + 'x = 1\n' * 40000)
# A table cut into four parts, each drawn under the table's opening rows.
write('message_document', 'crafted-long-table.md', '| a | b |\n|---|---|\n' + '| 1 | 2 |\n' * 3000)
# The shapes cuts showed in: a code block with blank lines, one long word, status bar tags,
# single-spaced lines, a lazy list with code in each item, link definitions at both ends of
# prose, one long quote, one long list item, quotes holding lists.
write('message_document', 'crafted-code-blank-lines.md',
      '```\n' + ''.join('line %d\n' % i + '\n' * (i % 3) for i in range(400)) + '```\n')
write('message_document', 'crafted-one-long-word.txt', 'w' * 30000)
write('message_document', 'crafted-status-bars.txt', '<statusBar><mood>calm' * 2000)
write('message_document', 'crafted-single-spaced-lines.md', ''.join('Line %d {"k":%d}\n' % (n, n) for n in range(3000)))
write('message_document', 'crafted-lazy-list-with-code.md', '\n'.join(
    '1. Item %d: the step, with its code:\n\n       let step_%d = run(%d);\n' % (i, i, i) for i in range(400)))
write('message_document', 'crafted-definitions-last.md',
      ''.join('Para %d with [a link][r].\n\n' % i for i in range(500)) + '[r]: https://x.example "T"\n')
write('message_document', 'crafted-definitions-first.md',
      '[r]: https://x.example\n\n' + ''.join('Para %d.\n\n' % i for i in range(500)) + 'Last [a link][r].\n')
write('message_document', 'crafted-long-quote.md', ''.join('> line %d of *a* quote\n>\n' % i for i in range(1500)))
write('message_document', 'crafted-long-item.md',
      '1. begins\n\n' + ''.join('   paragraph %d of the item\n   on two lines\n\n' % i for i in range(1000)))
write('message_document', 'crafted-lists-in-quotes.md',
      ''.join('> - item %d\n>\n>   ```\n>   code %d\n>   ```\n' % (i, i) for i in range(800)))

# Pages.
write('page_markdown', 'page.html',
      '<html><head><title>T</title></head><body><nav>menu</nav><main><h1>H</h1><p>Text '
      '<a href="/x">link</a> <b>bold</b></p><ul><li>a<ul><li>b</li></ul></li></ul>'
      '<table><tr><th>a</th></tr><tr><td>1</td></tr></table><pre><code>x</code></pre>'
      '<img src="a.png" alt="A"></main></body></html>')
write('page_markdown', 'crafted-divs-20000-deep.html', '<div>' * 20000 + 'x')
write('page_markdown', 'crafted-lists-5000-deep.html', '<ul><li>' * 5000 + 'x')
write('page_markdown', 'crafted-quotes-5000-deep.html', '<blockquote>' * 5000 + 'x')
# Formatting elements that a block's end tag closes and the parser opens again at the next
# text, a level deeper each round (100 KB).
reopened = '<div>' + ''.join('<b id=%d>' % i for i in range(63)) + '</div>x'
write('page_markdown', 'crafted-formatting-reopened.html', reopened * (100 * 1024 // len(reopened)))
# Shapes whose elements the parser keeps open where a scan by tag names would close them.
kept_rounds = ['<div><b id=$></div>', '<b id=a$><span><p><b id=b$>x</p></b>',
               '<svg><font id=$>x<title>', '<math><html><input>', '<dd><math><img><marquee>',
               '<x><tr>', '<optgroup>', '</h1><ruby></h2><h2>', '<noscript><div></noscript>',
               '<mi><dd><li></mi>', '<hr><noscript><p>', '<form><div></form>',
               '<template><div><td><svg>', '<p><dd><li>', '<search></x><x>', '<ruby><dd><rt>',
               '<b></ul><ul><svg><marquee></ul>', '<rp><ruby></dd><dd><main><dt>',
               '<main><a><dialog><mtext></param><a><html><math><param>',
               '<area></font><svg><mtext><em><font color=red><tt><div><math>']
write('page_markdown', 'crafted-kept-by-the-parser.html', ''.join(
    ''.join(r.replace('$', str(i)) for i in range(300)) + 'x' for r in kept_rounds))

# The parser clones every waiting formatting element, attributes too, into each paragraph: 40
# KB took 1.92 million nodes and 710 MB, and now meets the parse's memory bound.
cloned = '<div>' + ''.join('<b id=%d>' % i for i in range(200)) + '</div>'
write('page_markdown', 'crafted-cloned-formatting.html', cloned + '<p>x' * ((40 * 1024 - len(cloned)) // 4))
# A self-closed svg or math element, raw text holding start tags, then nested divs: a tree as
# deep as the page is long, which took the parser 6.8 s at 300 KB (and meets its CPU bound).
for name, head in [('svg', '<svg/><xmp><b><iframe></xmp>'),
                   ('math', '<math/><noframes><ruby><iframe></noframes>')]:
    write('page_markdown', 'crafted-self-closed-%s.html' % name,
          head + '<div>' * ((300 * 1024 - len(head)) // 5))
# The shapes whose Markdown needs care to read back as the page: code holding fences and markup,
# tables with and without a header, characters that start markup where they stand, emphasis a
# reader would not open, lists and quotes inside each other, code side by side.
write('page_markdown', 'markdown-shapes.html',
      '<pre>a\n```\n<b>b  </b> [y](z)\n\t~~~</pre><p><code>a`b</code><code>``c</code> 2*3*4 '
      '_snake_case_ [x](y) &amp;amp; &lt;div&gt; C:\\*x foo<em>(bar)</em>baz <b>Note:</b>Text</p>'
      '<table><tr><td>1|2</td><td><code>a|b</code></td></tr><tr><th colspan=3>h</th></tr></table>'
      '<ul><li><p># one</p><blockquote>q<ol start=7><li>1. x<pre>c</pre></li></ol></blockquote>'
      '</li><ul><li>[x] y</li></ul></ul><h3>C #</h3><p>a<br># b<br><br>---</p>'
      '<a href="">6. nav</a><a href="/a b)">l [i] (n)</a><img src="x y" alt="[a]">')
# Shapes whose Markdown is rewritten as it goes, many times over (each linear in the page):
# inline code joined to the code before it, emphasis whose marks a reader would not close, a
# table of cells spanning a thousand columns each.
write('page_markdown', 'crafted-code-side-by-side.html', '<p>' + '<code>x</code>' * 20000)
write('page_markdown', 'crafted-emphasis-not-closed.html', '<p>' + '<b>a:</b>b' * 10000)
write('page_markdown', 'crafted-wide-table.html',
      '<table>' + ('<tr>' + '<td colspan=1000>x</td>' * 20) * 50 + '</table>')
# A recipe of the harness's tag-soup mode (first byte 1): pairs of a piece and its repeat count.
write('page_markdown', 'soup-formatting.bin',
      bytes([1, 2, 3, 77, 2, 3, 0, 0, 200, 9, 24, 1, 226, 60]))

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
write('reply_filters', 'crafted-status-bar-open-fields.txt',
      '<statusBar>' + '<mood>calm ' * 18000 + '</statusBar>')
write('reply_filters', 'crafted-status-bar-name-signs.txt',
      '<statusBar>' + '<' * 60000 + 'a>' + '</' * 60000 + 'a>' + '</statusBar>')
write('reply_filters', 'crafted-status-bars-unclosed.txt', '<statusBar>' * 18000)
write('reply_filters', 'crafted-fence-before-empty-lines.txt',
      '```json\n{"a":1}\n```\n```' + '\n' * 200000)
write('reply_filters', 'crafted-editor-tags-unclosed.txt', '<VantiLivePageName>' * 10000)
write('reply_filters', 'crafted-speaker-tags-one-line.txt', '\u3010' * 100000 + '\n\u3011')
write('reply_filters', 'crafted-brackets-unclosed.txt', '(' * 200000)
write('reply_filters', 'crafted-braces-unclosed.txt', '{' * 200000)
# Fences inside status bar tags: taken out, they join the two halves of a tag, which the reader
# of a growing text must find across the seam between what it has cleaned and what follows.
write('reply_filters', 'crafted-fence-in-closing-tag.txt', '<statusBar>```</status```Bar>')
write('reply_filters', 'crafted-fence-in-opening-tag.txt',
      '<status```json\n```Bar><mood>calm</mood></statusBar>')
write('reply_filters', 'crafted-fence-in-field.txt',
      '<statusBar><mo```\n```od>calm</mo```od>```></statusBar>```')

# Model parameter texts of API configs.
write('model_params', 'example.txt', 'max_tokens=4096&top_p=0.9&extra.mode=fast')
write('model_params', 'decoding.txt', 'a=x+y%20z&b%2Ec=%2B&a=3&x.y.z=1&x.y.w=2&t=1&t.u=2')
write('model_params', 'crafted-20000-segments.txt', '.'.join(['a'] * 20000) + '=1')
write('model_params', 'crafted-20000-encoded-segments.txt', '%2E'.join(['a'] * 20000) + '=1')
write('model_params', 'crafted-6000-keys.txt', '&'.join('k%d=1' % i for i in range(6000)))

# Live page tags in replies.
page_tag = '<LivePage slug="status">{"hp": 10, "name": "Ann"}</LivePage>'
write('livepage_tags', 'reply.txt', 'Before ' + page_tag + ' after <LivePage slug="x">[1]</LivePage>')
write('livepage_tags', 'fenced.txt', '```html\n' + page_tag + '\n```\nand\n```\nnote ' + page_tag + '\n```')
write('livepage_tags', 'blanks.txt', '<LivePage\u3000slug="w"\u00a0>{"k":"v"}</LivePage> <LivePage slug="e"> </LivePage>')
unclosed = '<LivePage slug="a">'
for kb in (95, 190, 570):
    write('livepage_tags', 'crafted-unclosed-%dk.txt' % kb, unclosed * (kb * 1024 // len(unclosed)))
write('livepage_tags', 'crafted-unclosed-then-closed.txt', unclosed * 5000 + '{}</LivePage>' + page_tag)
write('livepage_tags', 'crafted-unclosed-slugs.txt', '<LivePage slug="a' * 20000)
write('livepage_tags', 'crafted-unclosed-fences.txt', ('```html\n' + unclosed + '\n') * 8000)
write('livepage_tags', 'crafted-fences-closed-late.txt',
      ('```\n' + unclosed + '{}</LivePage>\n') * 5000 + '```')

# Live page export files.
livepage = {'name': 'Status', 'slug': 'status-panel', 'htmlCode': '<p>hi</p>', 'icon': 'x',
            'note': 'n', 'showIcon': True, 'dataDefine': {'hp': 'number'}, 'dataDemo': '{"hp":1}'}
write('livepage_import', 'export.json', json.dumps(livepage))
write('livepage_import', 'bad-slug.json', json.dumps(dict(livepage, slug='Bad Slug')))
write('livepage_import', 'crafted-deep-member.json',
      '{"name":"n","slug":"s","htmlCode":"h","dataDemo":' + nested(20000) + '}')

# Stories, event books and knowledge vector files.
story_data = {'meta': {'id': 42, 'name': 'Trip', 'title': 'T', 'author': 'A'},
              'roles': [{'id': 1, 'name': 'Ann', 'ismain': True, 'avatar': 'a.png'},
                        {'id': '2', 'name': 'Bo', 'base64': 'AAAA'}],
              'talks': [{'id': 1, 'role_id': 1, 'text': 'Hi'}, {'role_id': 2, 'text': 'Yo'},
                        {'type': 'aside', 'text': 'Night falls'}],
              'last_read_index': 1, 'contextCount': None}
write('story_import', 'story.json', json.dumps(story_data))
write('story_import', 'crafted-deep-talks.json', '{"talks":' + nested(20000, '{}') + '}')
write('story_import', 'crafted-many-equal-talks.json',
      json.dumps({'talks': [{'role_id': 1, 'text': 'same'}] * 3000}))
copy('eventbook_import', os.path.join('events', 'book_exported.json'))
write('eventbook_import', 'crafted-deep-events.json', '{"events":[' + nested(20000) + ']}')
write('eventbook_import', 'crafted-many-events.json',
      json.dumps({'meta': {'name': 'M'}, 'events': [{'id': 'e%d' % i, 'number': i}
                                                     for i in range(5000)]}))
write('knowledge_import', 'vectors.json',
      json.dumps([{'content': 'a', 'embeddings': [0.1, 0.2]}, {'content': 'b', 'embeddings': [1, 2]},
                  {'content': 3}, {'content': 'c', 'embeddings': [0.5]}]))
write('knowledge_import', 'crafted-deep-chunk.json', '[{"content":"a","embeddings":' + nested(20000) + '}]')

# Cloud replies: records encrypted under the harness's fixed key (bytes 0..31) when the
# cryptography module is at hand; the shapes alone otherwise.
def sealed(text, counter):
    try:
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    except ImportError:
        return {'cipher': 'AAAA', 'nonce': 'AAAAAAAAAAAAAAAA', 'alg': 'AES-256-GCM'}
    nonce = bytes([counter]) * 12
    data = AESGCM(bytes(range(32))).encrypt(nonce, text.encode('utf-8'), None)
    return {'cipher': base64.b64encode(data).decode(), 'nonce': base64.b64encode(nonce).decode(),
            'alg': 'AES-256-GCM'}


chat_seal = sealed(json.dumps({'id': 'c1', 'title': 'Chat', 'roleId': 'r1'}), 1)
write('cloud_reply', 'chats.json', json.dumps({'chats': [
    {'id': 'c1', 'title': 'Chat', 'dataCipher': chat_seal['cipher'], 'nonce': chat_seal['nonce'],
     'alg': chat_seal['alg'], 'updatedAt': '2024-01-01T00:00:00Z'},
    {'id': 'c2', 'title': 'Other', 'dataCipher': chat_seal['cipher'], 'nonce': chat_seal['nonce'],
     'alg': chat_seal['alg']}, 5]}))
message_seal = sealed('Hello', 2)
write('cloud_reply', 'messages.json', json.dumps({'messages': [
    {'id': 'm1', 'role': 'user', 'timestamp': '2024-01-01T00:00:00Z', 'is_deleted': 0,
     'content_cipher': message_seal['cipher'], 'nonce': message_seal['nonce'],
     'alg': message_seal['alg'], 'updated_at': 't'},
    {'id': 'm2', 'role': 'robot', 'timestamp': 't', 'content_cipher': 'x', 'nonce': 'y', 'alg': 'z'}]}))
write('cloud_reply', 'crafted-deep-record.json', '{"chats":[{"id":"c","title":' + nested(20000) + '}]}')
# A body whose list is no list: the readers refuse it with a message.
write('cloud_reply', 'messages-not-a-list.json', '{"messages": 66}')

# Backup archives, written byte by byte so that sizes can be forged.
def raw_zip(entries):
    """entries: (name, data, deflate, unix_mode, declared_size or None)."""
    out, directory = b'', b''
    for name, data, deflate, mode, declared in entries:
        name = name.encode('utf-8')
        if deflate:
            packer = zlib.compressobj(9, zlib.DEFLATED, -15)
            stored = packer.compress(data) + packer.flush()
        else:
            stored = data
        crc = zlib.crc32(data) & 0xffffffff
        size = len(data) if declared is None else declared
        zip64 = size >= 0xffffffff
        extra = struct.pack('<HHQQ', 1, 16, size, len(stored)) if zip64 else b''
        offset = len(out)
        method = 8 if deflate else 0
        small = 0xffffffff if zip64 else len(stored)
        full = 0xffffffff if zip64 else size
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 45 if zip64 else 20, 1 << 11, method, 0,
                           0x21, crc, small, full, len(name), len(extra)) + name + extra + stored
        directory += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (3 << 8) | 20,
                                 45 if zip64 else 20, 1 << 11, method, 0, 0x21, crc, small, full,
                                 len(name), len(extra), 0, 0, 0, mode << 16, offset) + name + extra
    return (out + directory + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries),
                                          len(entries), len(directory), len(out), 0))


backup_index = {'shared_preferences': {'system_prompt': {'type': 'String', 'value': 'Be kind'}},
                'files': ['chats/c1.json', 'stories/42.json', 'eventbooks/golden.json',
                          'vectorBook/book.txt'],
                'memories': []}
backup_files = [
    ('index.json', json.dumps(backup_index).encode(), True, 0o100644, None),
    ('chats/c1.json', json.dumps({'id': 'c1', 'messages': []}).encode(), True, 0o100644, None),
    ('stories/42.json', json.dumps(story_data).encode(), True, 0o100644, None),
    ('eventbooks/golden.json',
     open(os.path.join(FIXTURES, 'events', 'book_exported.json'), 'rb').read(), True, 0o100644, None),
    ('vectorBook/book.txt', b'knowledge', False, 0o100644, None),
]
write('backup_archive', 'backup.zip', raw_zip(backup_files))
write('backup_archive', 'escaping-entries.zip', raw_zip(backup_files + [
    ('../../escaped.txt', b'x', False, 0o100644, None),
    ('/absolute.txt', b'x', False, 0o100644, None),
    ('link', b'/etc', False, 0o120777, None)]))
write('backup_archive', 'truncated.zip', raw_zip(backup_files)[:700])
# Two entries whose declared sizes add up past 2^64 (each 2^63 + 5), holding 100 MB of zeros
# in about 100 KB: the free-space check must not be fooled by the sum wrapping around.
zeros = bytes(100 * 1024 * 1024 // 2)
write('backup_archive', 'crafted-overflowing-sizes.zip', raw_zip([
    ('index.json', json.dumps({'files': []}).encode(), False, 0o100644, None),
    ('a.bin', zeros, True, 0o100644, (1 << 63) + 5),
    ('b.bin', zeros, True, 0o100644, (1 << 63) + 5)]))
write('backup_archive', 'crafted-2000-entries.zip', raw_zip(
    [('index.json', json.dumps({'files': ['chats/%d.json' % i for i in range(2000)]}).encode(),
      True, 0o100644, None)] +
    [('chats/%d.json' % i, b'{}', False, 0o100644, None) for i in range(2000)]))
# A chat file, and an index, each inflating to 255 MB of empty strings ("",) from about 250 KB:
# decoded whole they would take some 5 GB; the reader refuses them past its budget of values.
empty_strings = b'"",' * (85 * 1024 * 1024)
write('backup_archive', 'crafted-chat-inflates.zip', raw_zip([
    ('index.json', json.dumps({'files': ['chats/c1.json']}).encode(), False, 0o100644, None),
    ('chats/c1.json', b'{"id":"c1","messages":[' + empty_strings + b'""]}', True, 0o100644, None)]))
write('backup_archive', 'crafted-index-inflates.zip', raw_zip([
    ('index.json', b'{"files":[' + empty_strings + b'""]}', True, 0o100644, None)]))
# A topic archive and a memory file, each inflating to 64 MB of empty strings (decoded whole,
# well over a gigabyte each): put in place unread, they would be decoded whole when the topic or
# the chat is opened. The restore reads each as the app does and leaves them out.
fewer_strings = empty_strings[:3 * 21 * 1024 * 1024]
write('backup_archive', 'crafted-topic-inflates.zip', raw_zip([
    ('index.json', json.dumps({'files': ['chats/c1/history/1.json', 'memories/c1.json']}).encode(),
     False, 0o100644, None),
    ('chats/c1/history/1.json', b'{"id":"1","messages":[' + fewer_strings + b'""]}', True,
     0o100644, None),
    ('memories/c1.json', b'[' + fewer_strings + b'""]', True, 0o100644, None)]))
del fewer_strings
del empty_strings
# A chat record, then NULs and bytes that are no JSON: a file damaged past its first NUL is
# damaged, not read as whole up to it.
write('backup_archive', 'crafted-chat-nul-tail.zip', raw_zip([
    ('index.json', json.dumps({'files': ['chats/c1.json']}).encode(), False, 0o100644, None),
    ('chats/c1.json', json.dumps({'id': 'c1', 'messages': []}).encode() + b'\0' * 64 +
     b'\xff{not json', False, 0o100644, None)]))
# The only event book of the backup holds 2,001,000 values of nine bytes (18 MB, from some
# 40 KB): more than the app reads from an event book, though no more than a read of its size
# earns. Put in place, the app would not list it.
write('backup_archive', 'crafted-eventbook-past-the-app.zip', raw_zip([
    ('index.json', json.dumps({'files': ['eventbooks/b1.json']}).encode(), False, 0o100644, None),
    ('eventbooks/b1.json', b'{"id":"b1","events":[' + b'"abcdef",' * 2_001_000 + b'""]}', True,
     0o100644, None)]))
# An index of 40,000 members in 91 KB: each member was once looked for among all before it.
write('backup_archive', 'crafted-index-40000-members.zip', raw_zip([
    ('index.json', ('{"files":[],' + ','.join('"k%d":0' % i for i in range(40000)) + '}').encode(),
     True, 0o100644, None)]))
# One picture 2,000 folders deep: the extraction would make every folder and the restore walk
# them all; names deeper or longer than the app writes are left out and counted.
write('backup_archive', 'crafted-deep-entry.zip', raw_zip([
    ('index.json', json.dumps({'files': []}).encode(), False, 0o100644, None),
    ('d/' * 2000 + 'deep.png', b'\x89PNG', False, 0o100644, None)]))


# WinZip AES entries, as the app writes them (AE-1, the CRC kept) and as other tools do (AE-2,
# 0 in its place), under the password the harness gives every archive. AES itself comes from
# the openssl command, in ECB over the format's little-endian counter.
FUZZ_PASSWORD = b'fuzz'


def aes_zip(entries, password=FUZZ_PASSWORD):
    """entries: (name, data, deflate, version, damage): damage None or 'code' (a code byte
    flipped)."""
    out, directory = b'', b''
    for name, data, deflate, version, damage in entries:
        name = name.encode('utf-8')
        salt = hashlib.sha256(name).digest()[:16]
        keys = hashlib.pbkdf2_hmac('sha1', password, salt, 1000, 66)
        plain = data
        if deflate:
            packer = zlib.compressobj(9, zlib.DEFLATED, -15)
            plain = packer.compress(data) + packer.flush()
        blocks = (len(plain) + 15) // 16
        counters = b''.join((i + 1).to_bytes(16, 'little') for i in range(blocks))
        stream = subprocess.run(['openssl', 'enc', '-aes-256-ecb', '-nopad', '-K', keys[:32].hex()],
                                input=counters, capture_output=True, check=True).stdout
        encrypted = bytes(a ^ b for a, b in zip(plain, stream))
        code = bytearray(hmac.new(keys[32:64], encrypted, 'sha1').digest()[:10])
        if damage == 'code':
            code[4] ^= 1
        stored = salt + keys[64:66] + encrypted + bytes(code)
        crc = zlib.crc32(data) & 0xffffffff if version == 1 else 0
        extra = struct.pack('<HHH2sBH', 0x9901, 7, version, b'AE', 3, 8 if deflate else 0)
        offset = len(out)
        flags = 1 | (1 << 11)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 51, flags, 99, 0, 0x21, crc, len(stored),
                           len(data), len(name), len(extra)) + name + extra + stored
        directory += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (3 << 8) | 51, 51, flags, 99,
                                 0, 0x21, crc, len(stored), len(data), len(name), len(extra), 0, 0,
                                 0, 0o100644 << 16, offset) + name + extra
    return (out + directory + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries),
                                          len(entries), len(directory), len(out), 0))


aes_entries = [(name, data, deflate, 1, None) for name, data, deflate, _, _ in backup_files]
write('backup_archive', 'aes-ae1.zip', aes_zip(aes_entries))
write('backup_archive', 'aes-ae2.zip', aes_zip(
    [(name, data, deflate, 2, None) for name, data, deflate, _, _ in aes_entries]))
# A chat file whose authentication code does not match: refused, by name, before it is used.
write('backup_archive', 'crafted-aes-code-flipped.zip', aes_zip(
    aes_entries[:1] + [('chats/c1.json', aes_entries[1][1], True, 1, 'code')] + aes_entries[2:]))
