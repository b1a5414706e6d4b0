import { describe, expect, it } from 'vitest';
import { base64ToUtf8, renderMarkdown } from '../src/markdown';

function copyPayload(html: string): string {
  const m = /class="code-copy" data-copy="([^"]*)"/.exec(html);
  if (!m) throw new Error(`no copy payload in ${html}`);
  return base64ToUtf8(m[1]);
}

describe('renderMarkdown', () => {
  it('escapes markup from the text', () => {
    expect(renderMarkdown('a < b & <script>')).toBe('<p>a &lt; b &amp; &lt;script&gt;</p>');
  });

  it('renders bold, italic and inline code', () => {
    expect(renderMarkdown('**big** and *slant* and `x<y`')).toBe(
      '<p><strong>big</strong> and <em>slant</em> and <code>x&lt;y</code></p>',
    );
  });

  it('renders a fenced block whose Copy payload is the unescaped text', () => {
    const src = 'Look:\n```py\nif a < b and c & d:\n    print("héllo ✓")\n```\nend';
    const html = renderMarkdown(src);
    expect(html).toContain('<div class="code-head"><span>py</span>');
    expect(html).toContain('<pre><code>if a &lt; b and c &amp; d:\n    print(&quot;héllo ✓&quot;)\n</code></pre>');
    expect(copyPayload(html)).toBe('if a < b and c & d:\n    print("héllo ✓")\n');
    expect(html).not.toContain('onclick');
    expect(copyPayload(renderMarkdown("```\nprint('x')\n```"))).toBe("print('x')\n");
  });

  it('shows code as written, untouched by the inline and paragraph rules', () => {
    const html = renderMarkdown('```js\nconst v = p.x * 0.5 + p.y * 0.25;\n\nreturn **v**;\n```\nand `a*b*c` but *this*');
    expect(html).toContain('<pre><code>const v = p.x * 0.5 + p.y * 0.25;\n\nreturn **v**;\n</code></pre>');
    expect(html).toContain('<code>a*b*c</code> but <em>this</em>');
    expect(renderMarkdown('x\u00000\u0000y')).toBe('<p>x0y</p>');
  });

  it('labels a fence without a language as code', () => {
    expect(renderMarkdown('```\nx\n```')).toContain('<span>code</span>');
  });

  it('turns ### and ## lines into headings but not a single #', () => {
    const html = renderMarkdown('### Small\n## Big\n# Not');
    expect(html).toContain('<p class="md-h3"><strong>Small</strong></p>');
    expect(html).toContain('<p class="md-h2"><strong>Big</strong></p>');
    expect(html).toContain('# Not');
  });

  it('groups consecutive list items into one list', () => {
    const html = renderMarkdown('Items:\n- one\n- two\n\nafter');
    expect(html.match(/<ul/g)).toHaveLength(1);
    expect(html).toContain('<li>one</li>');
    expect(html).toContain('<li>two</li>');
  });

  it('splits paragraphs on blank lines, keeps single newlines, drops empty paragraphs', () => {
    expect(renderMarkdown('one\ntwo\n\n\n\nthree\n\n')).toBe('<p>one\ntwo</p><p>three</p>');
  });
});
