import type { ConnectedCalculator } from '../api';
import { Card, StatusDot } from '../components/common';
import { CalculatorIcon } from '../components/icons';
import { calculatorTitle, openable, portText, usbAccessView } from '../lib/classSet';
import { PanelRow } from './CalculatorPanel';

/** The Dashboard's calculator card while several are connected: how many, and how many can be used. */
export function SeveralPanel({ calculators }: { calculators: readonly ConnectedCalculator[] }) {
  const ready = calculators.filter(openable).length;
  const all = ready === calculators.length;
  return (
    <PanelRow
      testId="calculator-panel"
      state="several"
      box={all ? 'emerald' : 'amber'}
      icon={<CalculatorIcon size={20} />}
      dot={all ? 'green' : 'yellow'}
      title={`${calculators.length} Calculators Connected`}
      detail={all ? 'All ready for transfers' : `${ready} of ${calculators.length} ready for transfers`}
    />
  );
}

/**
 * A card per connected calculator, in the bus's order: its identity (its model until it can be
 * opened), its port, and its USB access worded for the back end's platform. Many scroll inside the card.
 */
export function ConnectedCalculators({
  calculators,
  platform,
}: {
  calculators: readonly ConnectedCalculator[];
  platform: string | null;
}) {
  return (
    <Card title="Connected Calculators">
      <ul className="calculator-grid" aria-label="Connected calculators">
        {calculators.map((calculator) => {
          const access = usbAccessView(calculator.usb_access, platform);
          return (
            <li
              key={calculator.device}
              className={`calculator-tile calculator-tile-${access.dot}`}
              data-testid="calculator-tile"
              data-device={calculator.device}
            >
              <p className="calculator-tile-title">
                <StatusDot colour={access.dot} />
                <span>{calculatorTitle(calculator)}</span>
              </p>
              <p className="calculator-tile-detail">{portText(calculator.device)}</p>
              <p className="calculator-tile-access">{access.text}</p>
            </li>
          );
        })}
      </ul>
    </Card>
  );
}
