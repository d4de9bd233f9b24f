import type { CalculatorDetails } from '../api';
import { Card } from '../components/common';
import { detailRows } from '../lib/calculatorDetails';

/**
 * What the calculator says about itself: product, OS, identity, boot and hardware versions, Python,
 * exam mode and batteries. What it left unsaid is left out; with nothing said there is no panel.
 */
export function InfoPanel({ details }: { details: CalculatorDetails }) {
  const rows = detailRows(details);
  if (rows.length === 0) return null;
  return (
    <Card title="About This Calculator" className="info-panel">
      <dl className="info-list">
        {rows.map(({ label, value, warning }) => (
          <div key={label} className={`info-item${warning ? ' warning' : ''}`}>
            <dt>{label}</dt>
            <dd className="selectable">{value}</dd>
          </div>
        ))}
      </dl>
    </Card>
  );
}
