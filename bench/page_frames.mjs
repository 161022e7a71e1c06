// What the page benchmarks share: the record of animation frames kept in the
// page, and the row of a figure measured in each round (bench_rows.hpp).

// Runs in the page: records every animation frame's start from then on, and
// gives the page window.benchScrollThrough(card, step), which scrolls a card
// to its bottom by `step` pixels a frame, then back up in twenty frames.
export function recordFrames() {
  window.benchFrames = [];
  const tick = (time) => {
    window.benchFrames.push(time);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.benchScrollThrough = async (card, step) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    while (card.scrollTop + card.clientHeight < card.scrollHeight - 1) {
      card.scrollTop += step;
      await frame();
    }
    for (let i = 0; i < 20; i++) {
      card.scrollTop = Math.max(0, card.scrollTop - card.scrollHeight / 20);
      await frame();
    }
  };
}

// Prints the row of milliseconds measured once a round: their median, the
// worst round, and whether the median is under `limit`.
export function printMillisRow(what, rounds, limit) {
  const sorted = [...rounds].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(
    JSON.stringify({
      what,
      veltra: `${median.toFixed(0)} ms (worst round ${sorted.at(-1).toFixed(0)} ms)`,
      peer: '—',
      ratio: null,
      goal: `< ${limit} ms`,
      met: median < limit,
    }),
  );
}
