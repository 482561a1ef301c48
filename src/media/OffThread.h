#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

// Runs work on the given thread pool and hands its result to done on the context object's
// thread. When the context is gone by then, done is not called.
template <typename Work, typename Done>
void runOffThread(QThreadPool *pool, QObject *context, Work work, Done done)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    promise->future().then(context, [done = std::move(done)](Result result) mutable {
        done(std::move(result));
    });
    pool->start([promise, work = std::move(work)]() mutable {
        promise->start();
        promise->addResult(work());
        promise->finish();
    });
}

// The same on the shared thread pool.
template <typename Work, typename Done>
void runOffThread(QObject *context, Work work, Done done)
{
    runOffThread(QThreadPool::globalInstance(), context, std::move(work), std::move(done));
}
