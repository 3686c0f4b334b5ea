// On a machine whose every core is busy, a test that passes in 200 ms alone can take several
// seconds. Limits are outer limits that only end a test that hangs; waits follow what they wait
// for. The same for the waits of Testing Library (its own default is one second).
import { configure } from '@testing-library/dom';

configure({ asyncUtilTimeout: 60_000 });
