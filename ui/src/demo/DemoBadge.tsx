/**
 * The demo flavour's mark, in a corner of every view (splash, sign-in, main layout, setup guide),
 * so that nobody takes the demo for the real thing. Outside the demo build it renders nothing, and
 * the build leaves its text out.
 */
export function DemoBadge() {
  if (import.meta.env.MODE !== 'demo') return null;
  return (
    <div className="demo-badge" data-testid="demo-badge" role="note">
      Demo — simulated calculator
    </div>
  );
}
