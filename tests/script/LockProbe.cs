// Test-only probe of the lock with which one run of a setup at a time changes an app (a named mutex): whether
// another run could take it at this moment. A mutex belongs to the thread that holds it, so the probe asks
// from a thread of its own, as another run would.
namespace Tirvanta.StandIns
{
    using System.Threading;

    public static class LockProbe
    {
        public static bool IsFree(string name)
        {
            bool free = false;
            var probe = new Thread(() =>
            {
                Mutex mutex;
                if (!Mutex.TryOpenExisting(name, out mutex))
                {
                    free = true;
                    return;
                }
                using (mutex)
                {
                    try
                    {
                        free = mutex.WaitOne(0);
                    }
                    catch (AbandonedMutexException)
                    {
                        // Its holder ended without letting go: the next run takes it.
                        free = true;
                    }
                    if (free)
                    {
                        mutex.ReleaseMutex();
                    }
                }
            });
            probe.Start();
            probe.Join();
            return free;
        }
    }
}
