import { useState } from 'react';
import { saveFiles, takeScreenshot, type Screenshot } from '../api';
import { Card } from '../components/common';
import { ErrorPanel } from '../components/ErrorPanel';
import type { CalculatorActions } from '../hooks/useCalculatorActions';
import { screenshotFileName } from '../lib/calculatorContents';

interface Shot extends Screenshot {
  taken: Date;
}

/**
 * What the calculator shows, captured at twice its size and saved as a PNG image. Shown while a
 * calculator is connected; the last screenshot stays for when it comes back. `loading` holds the
 * buttons while the screen reads the calculator. `device` names the calculator among several.
 */
export function ScreenshotCard({
  connected,
  loading,
  actions,
  device,
}: {
  connected: boolean;
  loading: boolean;
  actions: CalculatorActions;
  device?: string | undefined;
}) {
  const [shot, setShot] = useState<Shot | null>(null);
  if (!connected) return null;
  const { busy } = actions;
  const { done, error } = actions.report('screenshot');

  const shoot = () => {
    if (busy !== null || loading) return;
    void actions.run('screenshot', 'screenshot', 'Screenshot failed:', async () => {
      const image = await takeScreenshot(device);
      setShot({ ...image, taken: new Date() });
      return null;
    });
  };

  const saveImage = () => {
    if (!shot || busy !== null) return;
    void actions.run('saving', 'screenshot', 'Saving the screenshot failed:', async () => {
      const saved = await saveFiles([{ file_name: screenshotFileName(shot.taken), data_base64: shot.png_base64 }]);
      return saved === null ? 'The screenshot was not saved.' : 'Screenshot saved to this computer.';
    });
  };

  return (
    <Card title="Screen">
      {shot ? (
        <figure className="screenshot">
          <img
            src={`data:image/png;base64,${shot.png_base64}`}
            width={shot.width * 2}
            height={shot.height * 2}
            alt={`The calculator's screen, taken at ${shot.taken.toLocaleTimeString('en-US')}`}
          />
        </figure>
      ) : (
        <p className="screen-card-text">Capture what the calculator shows right now, and save it as an image.</p>
      )}
      {error && <ErrorPanel error={error} />}
      <div className="button-row">
        <button type="button" className="btn btn-secondary" onClick={shoot} disabled={loading || busy !== null}>
          {busy === 'screenshot' ? 'Taking Screenshot...' : 'Take Screenshot'}
        </button>
        {shot && (
          <button type="button" className="btn btn-primary" onClick={saveImage} disabled={busy !== null}>
            Save Image
          </button>
        )}
      </div>
      <p role="status" aria-live="polite" className="action-outcome">
        {done}
      </p>
    </Card>
  );
}
