import { describe, expect, it } from 'vitest';
import { escapeHtml, progressBar } from '../src/html';

describe('progressBar', () => {
  it.each([
    { percent: 50, filled: 10, label: '50%' },
    { percent: 150, filled: 20, label: '150%' },
    { percent: -5, filled: 0, label: '-5%' },
    { percent: 33.4, filled: 7, label: '33%' },
  ])('$percent% → $filled filled cells, label $label', ({ percent, filled, label }) => {
    const html = progressBar(percent);
    const m = /^(▮*)<s>(▮*)<\/s> (.*)$/.exec(html);
    expect(m, html).not.toBeNull();
    expect(m![1].length).toBe(filled);
    expect(m![2].length).toBe(20 - filled);
    expect(m![3]).toBe(label);
  });

  it('honours a custom cell count', () => {
    expect(progressBar(50, 10)).toBe('▮▮▮▮▮<s>▮▮▮▮▮</s> 50%');
  });
});

describe('escapeHtml', () => {
  it.each([
    [null, ''],
    [undefined, ''],
    [0, '0'],
    ['<a href="x">&amp;</a>', '&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;'],
    ["it's", 'it&#39;s'],
    ["x' onmouseover='y", 'x&#39; onmouseover=&#39;y'],
  ])('%j → %j', (input, expected) => {
    expect(escapeHtml(input)).toBe(expected);
  });
});
