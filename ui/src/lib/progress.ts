// How a `transfer-progress` event is drawn: the percentage, the fill's colours and the step strip.

/** The installation's steps as the strip shows them, in order. */
export const STEP_STAGES = ['preparing', 'downloading', 'verifying', 'transferring', 'complete'] as const;

/**
 * The fraction as a whole percentage, halves rounded up (0.125 → 13). The product is snapped to
 * nine decimals first, so that 0.145 (14.499999… in binary) also counts as the half it means.
 * Values outside 0..1 are held at the ends, so nothing is drawn beyond the track.
 */
export function percentOf(progress: number): number {
  if (!Number.isFinite(progress)) return 0;
  const exact = Number((progress * 100).toFixed(9));
  return Math.min(100, Math.max(0, Math.floor(exact + 0.5)));
}

const GRADIENTS: Readonly<Record<string, readonly [string, string]>> = {
  preparing: ['#6b7280', '#9ca3af'],
  handshake: ['#3b82f6', '#60a5fa'],
  downloading: ['#a855f7', '#c084fc'],
  verifying: ['#f59e0b', '#fbbf24'],
  transferring: ['var(--brand-500)', 'var(--brand-400)'],
  complete: ['#10b981', '#34d399'],
};

/** The fill's left-to-right gradient for a stage; unknown stages get the brand colours. */
export function stageGradient(stage: string): string {
  const [from, to] = Object.hasOwn(GRADIENTS, stage) ? GRADIENTS[stage]! : GRADIENTS.transferring!;
  return `linear-gradient(to right, ${from}, ${to})`;
}

/**
 * Which of the five segments are lit: every step up to the current one. A stage outside the strip
 * (a handshake, a retry, an error) lights none, even after earlier steps were passed.
 */
export function litSegments(stage: string): boolean[] {
  const current = (STEP_STAGES as readonly string[]).indexOf(stage);
  return STEP_STAGES.map((_, k) => k <= current);
}
