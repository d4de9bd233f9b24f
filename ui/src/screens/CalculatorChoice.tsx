import type { ConnectedCalculator } from '../api';
import { CalculatorIcon } from '../components/icons';
import { calculatorTitle, openable, portText } from '../lib/classSet';

/** A calculator as a choice among several names it: "ID 0A1B2C3D4E · USB port 1-4.2". */
function choiceText(calculator: ConnectedCalculator): string {
  const where = `${calculatorTitle(calculator)} · ${portText(calculator.device)}`;
  return openable(calculator) ? where : `${where} (not ready)`;
}

/**
 * The bar over a screen while several calculators are connected: how many, and which one the
 * screen acts on (`label` says how: "Transfers go to").
 */
export function CalculatorChoice({
  calculators,
  device,
  label,
  disabled = false,
  onChoose,
}: {
  calculators: readonly ConnectedCalculator[];
  device: string;
  label: string;
  disabled?: boolean;
  onChoose: (device: string) => void;
}) {
  return (
    <div className="target-bar" data-testid="target-bar">
      <span className="target-icon">
        <CalculatorIcon size={18} />
      </span>
      <p className="target-count">{`${calculators.length} calculators connected`}</p>
      <label className="target-choice">
        <span>{label}</span>
        <select value={device} disabled={disabled} onChange={(event) => onChoose(event.currentTarget.value)}>
          {calculators.map((calculator) => (
            <option key={calculator.device} value={calculator.device}>
              {choiceText(calculator)}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}
