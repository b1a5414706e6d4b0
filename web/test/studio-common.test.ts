// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { runGeneration } from '../src/views/studio-common';

function answer(body: string, status = 200) {
  const fn = vi.fn(async () => new Response(body, { status }));
  vi.stubGlobal('fetch', fn);
  return fn;
}

function parts() {
  const progress = { box: document.createElement('div'), meter: document.createElement('div'), log: document.createElement('div') };
  progress.box.hidden = true;
  return progress;
}

const meterPercent = (meter: HTMLElement) => meter.textContent!.split(' ').pop();

afterEach(() => vi.unstubAllGlobals());

describe('runGeneration', () => {
  const cases: { name: string; stream: string; status?: number; meter: string; log: string; html?: string; done?: number }[] = [
    {
      name: 'a progress without figures shows the fallbacks',
      stream: 'event: progress\ndata: {"percent":0,"message":""}\n\n',
      meter: '15%', log: 'working…',
    },
    {
      name: 'a progress then a result fills the meter with the result\'s line',
      stream: 'event: progress\ndata: {"percent":40,"message":"step 2/4"}\n\nevent: done\ndata: {"url":"/outputs/a.png"}\n\n',
      meter: '100%', log: 'shown /outputs/a.png', done: 1,
    },
    {
      name: 'a result with nothing to show changes nothing',
      stream: 'event: progress\ndata: {"percent":40,"message":"step 2/4"}\n\nevent: done\ndata: {}\n\n',
      meter: '40%', log: 'step 2/4', done: 1,
    },
    {
      name: 'an error event leaves the meter and escapes its text',
      stream: 'event: progress\ndata: {"percent":60}\n\nevent: error\ndata: {"error":"sd-cli <failed>"}\n\n',
      meter: '60%', log: '⚠ sd-cli <failed>', html: '<span class="bd">⚠ sd-cli &lt;failed&gt;</span>',
    },
    {
      name: 'a refused request shows the server\'s text',
      stream: 'prompt is required', status: 400,
      meter: '5%', log: '⚠ prompt is required',
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const fetchFn = answer(c.stream, c.status);
      const progress = parts();
      const onDone = vi.fn((data: any) => (data.url ? `shown ${data.url}` : null));
      await runGeneration({
        url: '/api/image/generate',
        body: { prompt: 'owl' },
        progress,
        start: { percent: 5, text: 'starting…' },
        fallback: { percent: 15, text: 'working…' },
        onDone,
      });
      expect(progress.box.hidden).toBe(false);
      expect(meterPercent(progress.meter)).toBe(c.meter);
      expect(progress.log.textContent).toBe(c.log);
      if (c.html) expect(progress.log.innerHTML).toBe(c.html);
      expect(onDone).toHaveBeenCalledTimes(c.done ?? 0);
      expect(fetchFn.mock.calls[0]).toEqual(['/api/image/generate', expect.objectContaining({ method: 'POST', body: '{"prompt":"owl"}' })]);
    });
  }
});
