// Keeping the end of the conversation in view while an answer grows, without
// fighting a reader who scrolled up.

export interface Follow {
  /** Whether the view follows the end of the conversation. */
  pinned(): boolean;
  /** Shows the end, and keeps showing it while blocks coming into view settle their heights. */
  scrollToEnd(): void;
  /** Shows the end now if the view follows it. */
  keepUp(): void;
}

export function followEnd(scroller: HTMLElement): Follow {
  // Only the reader unpins the view by scrolling away: blocks far from the
  // viewport take their real height only when first shown, so the end also
  // moves by itself.
  let pinned = true;
  let readerScrolledAt = -Infinity;
  let pointerHeld = false;
  const gapToEnd = () => scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
  const readerIntent = () => {
    readerScrolledAt = performance.now();
  };
  scroller.addEventListener('wheel', readerIntent, { passive: true });
  scroller.addEventListener('touchmove', readerIntent, { passive: true });
  scroller.addEventListener('pointerdown', () => {
    pointerHeld = true;
  });
  window.addEventListener('pointerup', () => {
    pointerHeld = false;
  });
  window.addEventListener('keydown', (ev) => {
    const target = ev.target as HTMLElement | null;
    if (target?.closest?.('input, textarea, select, [contenteditable]')) return;
    if (['PageUp', 'PageDown', 'Home', 'End', 'ArrowUp', 'ArrowDown', ' '].includes(ev.key)) readerIntent();
  });
  scroller.addEventListener('scroll', () => {
    if (gapToEnd() < 80) pinned = true;
    else if (pointerHeld || performance.now() - readerScrolledAt < 1000) pinned = false;
  }, { passive: true });

  return {
    pinned: () => pinned,
    scrollToEnd() {
      pinned = true;
      scroller.scrollTop = scroller.scrollHeight;
      let frames = 0;
      const follow = () => {
        if (!pinned || frames++ >= 6 || gapToEnd() <= 1) return;
        scroller.scrollTop = scroller.scrollHeight;
        requestAnimationFrame(follow);
      };
      requestAnimationFrame(follow);
    },
    keepUp() {
      if (pinned) scroller.scrollTop = scroller.scrollHeight;
    },
  };
}
