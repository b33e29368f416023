// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/RegistryProbe.h"

#include "discovery/CorbaCall.h"
#include "discovery/Middleware.h"
#include "discovery/Reachability.h"

#include "Velmora.hh"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace nVelmora {

namespace {

// Enough threads that silent registries rarely have to wait for one another, few enough that a
// directory full of stale tokens does not start thousands of threads per scan.
constexpr std::size_t MAX_THREADS = 128;

std::atomic<std::uint64_t> g_probes{0};

// The own check of a probe that failed is shorter than the probe: it only has to tell a refusal.
std::chrono::milliseconds checkWait(std::uint32_t timeoutMs)
{
    return std::chrono::milliseconds(std::min<std::uint32_t>(timeoutMs, 500));
}

RegistryAnswer ask(const RegistryQuestion &question, std::uint32_t timeoutMs)
{
    RegistryAnswer answer;
    // Only the liveness probe may find a registry gone: a failed service question of an unprobed
    // token only keeps it off the list this time.
    bool probing = question.probe;
    CORBA::Object_var object = stringToObject(question.registrySior);
    if (CORBA::is_nil(object.in())) {
        answer.gone = question.probe;
        return answer;
    }
    // A probe that failed without an answer counts as gone only when the simulation is definitely
    // gone: an unreachable network or host is an outage, and the token must outlive it.
    const auto goneForSure = [&] {
        return definitelyGone(object.in(), question.host, question.pid, checkWait(timeoutMs));
    };
    try {
        omniORB::setClientCallTimeout(object.in(), timeoutMs);
        if (question.probe) {
            ++g_probes;
            if (object->_non_existent()) {
                answer.gone = true;
                return answer;
            }
        }
        probing = false;
        if (!question.service.empty()) {
            Velmora::ServiceRegistry_var registry = Velmora::ServiceRegistry::_narrow(object.in());
            answer.offers = !CORBA::is_nil(registry.in()) && registry->isAvailable(question.service.c_str());
        }
    } catch (const CORBA::OBJECT_NOT_EXIST &) {
        answer.gone = probing;
    } catch (const CORBA::SystemException &e) {
        answer.gone = probing && !timedOut(e) && goneForSure();
        answer.silent = !answer.gone;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        answer.gone = probing && goneForSure();
        answer.silent = !answer.gone;
    }
    return answer;
}

} // namespace

std::vector<RegistryAnswer> askRegistries(const std::vector<RegistryQuestion> &questions, std::uint32_t timeoutMs)
{
    std::vector<RegistryAnswer> answers(questions.size());
    if (questions.empty())
        return answers;
    startMiddleware();

    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < questions.size(); i = next++)
            answers[i] = ask(questions[i], timeoutMs);
    };
    const std::size_t threadCount = std::min(questions.size(), MAX_THREADS);
    if (threadCount == 1) {
        work();
        return answers;
    }
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (std::size_t t = 0; t < threadCount; ++t)
        threads.emplace_back(work);
    for (std::thread &thread : threads)
        thread.join();
    return answers;
}

std::uint64_t registryProbeCount()
{
    return g_probes;
}

} // namespace nVelmora
